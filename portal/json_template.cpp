#include "portal/json_template.h"

#include <charconv>
#include <string>

namespace json_template {

namespace {

constexpr std::u16string_view kHexDigits = u"0123456789abcdef";

void AppendControlEscape(std::u16string& out, char16_t c) {
    switch (c) {
        case u'\b':
            out += u"\\b";
            return;
        case u'\f':
            out += u"\\f";
            return;
        case u'\n':
            out += u"\\n";
            return;
        case u'\r':
            out += u"\\r";
            return;
        case u'\t':
            out += u"\\t";
            return;
        default:
            out += u"\\u00";
            out += kHexDigits[(c >> 4) & 0xF];
            out += kHexDigits[c & 0xF];
    }
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

size_t SkipDigits(std::u16string_view value, size_t pos) {
    while (pos < value.size() && IsDigit(value[pos]))
        ++pos;
    return pos;
}

// A JSON number whose value a double holds: readers that keep numbers as doubles refuse one
// beyond that range (1e999) or lose it (1e-999).
bool IsNumberInDoubleRange(std::u16string_view value) {
    if (!IsJsonNumber(value))
        return false;
    const std::string ascii(value.begin(), value.end());
    double number = 0;
    return std::from_chars(ascii.data(), ascii.data() + ascii.size(), number).ec == std::errc();
}

std::u16string Converted(const Fill& fill) {
    switch (fill.insert) {
        case Insert::Text:
            return EscapeText(fill.value);
        case Insert::Number:
            if (IsNumberInDoubleRange(fill.value))
                return std::u16string(fill.value);
            return u"\"" + EscapeText(fill.value) + u"\"";
        case Insert::Fragment:
            break;
    }
    return std::u16string(fill.value);
}

}  // namespace

std::u16string FillTemplate(std::u16string_view templateText, std::initializer_list<Fill> fills) {
    std::u16string out;
    out.reserve(templateText.size());
    size_t pos = 0;
    while (pos < templateText.size()) {
        const Fill* match = nullptr;
        if (templateText[pos] == u'%') {
            for (const Fill& fill : fills) {
                if (templateText.substr(pos, fill.placeholder.size()) == fill.placeholder) {
                    match = &fill;
                    break;
                }
            }
        }
        if (match == nullptr) {
            out += templateText[pos++];
            continue;
        }
        out += Converted(*match);
        pos += match->placeholder.size();
    }
    return out;
}

std::u16string EscapeText(std::u16string_view value) {
    std::u16string out;
    out.reserve(value.size());
    for (char16_t c : value) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c < 0x20) {
            AppendControlEscape(out, c);
        } else {
            out += c;
        }
    }
    return out;
}

bool IsJsonNumber(std::u16string_view value) {
    size_t pos = 0;
    if (pos < value.size() && value[pos] == u'-')
        ++pos;
    if (pos >= value.size() || !IsDigit(value[pos]))
        return false;
    pos = value[pos] == u'0' ? pos + 1 : SkipDigits(value, pos);
    if (pos < value.size() && value[pos] == u'.') {
        size_t digits = pos + 1;
        pos = SkipDigits(value, digits);
        if (pos == digits)
            return false;
    }
    if (pos < value.size() && (value[pos] == u'e' || value[pos] == u'E')) {
        ++pos;
        if (pos < value.size() && (value[pos] == u'+' || value[pos] == u'-'))
            ++pos;
        size_t digits = pos;
        pos = SkipDigits(value, digits);
        if (pos == digits)
            return false;
    }
    return pos == value.size();
}

}  // namespace json_template
