// Filling the portal's JSON templates, straight into the UTF-8 the wire carries. A placeholder is
// "%name@". Every placeholder of a template is filled in one left-to-right pass over the template
// text, so a value is never scanned for placeholders of a later fill; each value enters the
// document in the form its slot needs, so no value from a drive, an installer or a translation can
// break the document. A nested piece (a list of models, an action) is written in place at its
// placeholder, so a whole document is one pass into one buffer.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace json_template {

enum class Insert {
    Text,      // plain text inside a JSON string: escaped
    Number,    // a bare JSON number a double can hold; anything else goes in as a JSON string
    Fragment,  // JSON built by the agent itself (true/false, names): as it is
    Nested,    // JSON the agent writes at the placeholder (models, lists, actions)
};

// Writes a nested piece of the document at its placeholder. Refers to the callable it is made
// from, which must outlive it (a lambda written in the fill list does).
class NestedWriter {
  public:
    NestedWriter() = default;
    template <typename Write>
    requires(!std::same_as<std::remove_cvref_t<Write>, NestedWriter>) NestedWriter(
        const Write& write)  // NOLINT(google-explicit-constructor): written in fill lists
        : object_(&write), call_([](const void* object, std::string& out) {
              (*static_cast<const Write*>(object))(out);
          }) {}

    void operator()(std::string& out) const {
        if (call_ != nullptr)
            call_(object_, out);
    }

  private:
    const void* object_ = nullptr;
    void (*call_)(const void*, std::string&) = nullptr;
};

struct Fill {
    std::string_view placeholder;
    Insert insert = Insert::Fragment;
    std::u16string_view value;  // Text and Number
    std::string_view fragment;  // Fragment
    NestedWriter nested;        // Nested
};

inline Fill Text(std::string_view placeholder, std::u16string_view value) {
    return {placeholder, Insert::Text, value, {}, {}};
}
inline Fill Number(std::string_view placeholder, std::u16string_view value) {
    return {placeholder, Insert::Number, value, {}, {}};
}
inline Fill Fragment(std::string_view placeholder, std::string_view json) {
    return {placeholder, Insert::Fragment, {}, json, {}};
}
inline Fill Nested(std::string_view placeholder, NestedWriter write) {
    return {placeholder, Insert::Nested, {}, {}, write};
}

// Appends the template (ASCII) to `out` with its placeholders filled.
void AppendFilled(std::string& out, std::string_view templateText,
                  std::initializer_list<Fill> fills);

// Plain text -> the content of a JSON string in UTF-8: quote, backslash and control characters
// escaped, an unpaired surrogate as U+FFFD.
void AppendEscaped(std::string& out, std::u16string_view value);
// The same content in UTF-16.
std::u16string EscapeText(std::u16string_view value);
bool IsJsonNumber(std::u16string_view value);

}  // namespace json_template
