#include "portal/json_template.h"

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

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return c - u'A' + 10;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The code unit of a "\uXXXX" escape at value[pos], or -1 when there is none.
int UnicodeEscapeAt(std::u16string_view value, size_t pos) {
    if (pos + 6 > value.size() || value[pos] != u'\\' || value[pos + 1] != u'u')
        return -1;
    int code = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        if (!IsHexDigit(value[i]))
            return -1;
        code = code * 16 + HexValue(value[i]);
    }
    return code;
}

bool IsHighSurrogate(int code) {
    return code >= 0xD800 && code <= 0xDBFF;
}
bool IsLowSurrogate(int code) {
    return code >= 0xDC00 && code <= 0xDFFF;
}

// A surrogate escape counts only as one half of a complete pair (12 characters); JSON readers
// reject a lone one.
size_t UnicodeEscapeLength(std::u16string_view value, size_t pos) {
    int code = UnicodeEscapeAt(value, pos);
    if (code < 0 || IsLowSurrogate(code))
        return 0;
    if (!IsHighSurrogate(code))
        return 6;
    return IsLowSurrogate(UnicodeEscapeAt(value, pos + 6)) ? 12 : 0;
}

// Length of the valid JSON escape sequence at value[pos] (a backslash), or 0 when there is none.
size_t EscapeLength(std::u16string_view value, size_t pos) {
    if (pos + 1 >= value.size())
        return 0;
    switch (value[pos + 1]) {
        case u'"':
        case u'\\':
        case u'/':
        case u'b':
        case u'f':
        case u'n':
        case u'r':
        case u't':
            return 2;
        case u'u':
            return UnicodeEscapeLength(value, pos);
        default:
            return 0;
    }
}

size_t SkipDigits(std::u16string_view value, size_t pos) {
    while (pos < value.size() && IsDigit(value[pos]))
        ++pos;
    return pos;
}

std::u16string Converted(const Fill& fill) {
    switch (fill.insert) {
        case Insert::Text:
            return EscapeText(fill.value);
        case Insert::EscapedText:
            return NormalizeEscapedText(fill.value);
        case Insert::Number:
            if (IsJsonNumber(fill.value))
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

std::u16string NormalizeEscapedText(std::u16string_view value) {
    std::u16string out;
    out.reserve(value.size());
    size_t pos = 0;
    while (pos < value.size()) {
        char16_t c = value[pos];
        if (c == u'\\') {
            size_t length = EscapeLength(value, pos);
            if (length == 0) {
                out += u"\\\\";
                ++pos;
            } else {
                out += value.substr(pos, length);
                pos += length;
            }
            continue;
        }
        if (c == u'"') {
            out += u"\\\"";
        } else if (c < 0x20) {
            AppendControlEscape(out, c);
        } else {
            out += c;
        }
        ++pos;
    }
    return out;
}

std::u16string UnescapeText(std::u16string_view value) {
    std::u16string out;
    out.reserve(value.size());
    size_t pos = 0;
    while (pos < value.size()) {
        size_t length = value[pos] == u'\\' ? EscapeLength(value, pos) : 0;
        if (length == 0) {
            out += value[pos++];
            continue;
        }
        char16_t escaped = value[pos + 1];
        switch (escaped) {
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'u':
                for (size_t at = pos; at < pos + length; at += 6) {
                    out += static_cast<char16_t>(UnicodeEscapeAt(value, at));
                }
                break;
            default:
                out += escaped;
        }
        pos += length;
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
