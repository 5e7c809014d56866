// win32 layer: the one conversion between the program's UTF-16 text and the W functions' wchar_t
// text. wchar_t is UTF-16 on Windows, so nothing is converted: the text is only given the type
// and, where a call wants one, a terminator.
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

namespace win32_layer {

// A terminated copy of a text, for a W function's string argument.
class WideText {
  public:
    explicit WideText(std::u16string_view text) : text_(text) {}
    const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(text_.c_str()); }
    size_t size() const { return text_.size(); }

  private:
    std::u16string text_;
};

// What a W function wrote, seen as the program's text: `length` characters, or up to the
// terminator. A null text is empty.
inline std::u16string_view WideView(const wchar_t* text, size_t length) {
    return text == nullptr ? std::u16string_view()
                           : std::u16string_view(reinterpret_cast<const char16_t*>(text), length);
}
inline std::u16string_view WideView(const wchar_t* text) {
    return text == nullptr ? std::u16string_view() : WideView(text, std::wcslen(text));
}
// The same, copied.
inline std::u16string FromWide(const wchar_t* text, size_t length) {
    return std::u16string(WideView(text, length));
}
inline std::u16string FromWide(const wchar_t* text) {
    return std::u16string(WideView(text));
}

}  // namespace win32_layer
