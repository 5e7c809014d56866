// Filling the portal's JSON templates. A placeholder is "%name@". Every placeholder of a template
// is filled in one left-to-right pass over the template text, so a value is never scanned for
// placeholders of a later fill; each value enters the document in the form its slot needs, so no
// value from a drive, an installer or a translation can break the document.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace json_template {

enum class Insert {
    Text,      // plain text inside a JSON string: escaped
    Number,    // a bare JSON number a double can hold; anything else goes in as a JSON string
    Fragment,  // JSON built by the agent itself (models, actions, true/false): as it is
};

struct Fill {
    std::u16string_view placeholder;
    std::u16string_view value;
    Insert insert;
};

std::u16string FillTemplate(std::u16string_view templateText, std::initializer_list<Fill> fills);

// Plain text -> the content of a JSON string: quote, backslash and control characters escaped.
std::u16string EscapeText(std::u16string_view value);
bool IsJsonNumber(std::u16string_view value);

}  // namespace json_template
