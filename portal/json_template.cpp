/*
 * Builds JSON text from a template by replacing placeholders with filled values. AppendFilled
 * scans the template for '%', FillAt picks the fill whose placeholder starts there, and AppendFill
 * writes it by kind. Text goes in escaped as a string body, numbers go in bare when valid,
 * fragments are copied as they are, and nested fills write straight into the output.
 */
#include "portal/json_template.h"

#include <charconv>
#include <string>

#include "base/text.h"

namespace json_template {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";
// A number with no exponent and at most this many characters lies well inside a double's range
// (1e-308 to 1e308), so only longer ones and those with an exponent are read to check it.
constexpr size_t kSurelyInDoubleRange = 300;

void AppendControlEscape(std::string& out, char16_t c) {
    switch (c) {
        case u'\b':
            out += "\\b";
            return;
        case u'\f':
            out += "\\f";
            return;
        case u'\n':
            out += "\\n";
            return;
        case u'\r':
            out += "\\r";
            return;
        case u'\t':
            out += "\\t";
            return;
        default:
            out += "\\u00";
            out += kHexDigits[(c >> 4) & 0xF];
            out += kHexDigits[c & 0xF];
    }
}

// Only these characters must be escaped in a JSON string; all others, non-ASCII included, go
// through as UTF-8.
bool NeedsEscape(char16_t c) {
    return c < 0x20 || c == u'"' || c == u'\\';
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
// beyond that range (1e999) or lose it (1e-999). `ascii` is the number as written.
bool IsInDoubleRange(std::string_view ascii) {
    // "1e999" has an exponent, so it is parsed, and from_chars reports it out of range, which
    // gives false.
    if (ascii.size() <= kSurelyInDoubleRange && ascii.find_first_of("eE") == std::string_view::npos)
        return true;
    double number = 0;
    return std::from_chars(ascii.data(), ascii.data() + ascii.size(), number).ec == std::errc();
}

// The text is always ASCII here, because IsJsonNumber admits only digits, signs, '.' and 'e'/'E'.
// A valid number out of double range is cut back off at `start` and quoted, as is any non-number:
// "1e999" and "abc" both go in as strings.
void AppendNumber(std::string& out, std::u16string_view value) {
    if (IsJsonNumber(value)) {
        const size_t start = out.size();
        text::AppendUtf8(out, value);  // ASCII
        if (IsInDoubleRange(std::string_view(out).substr(start)))
            return;
        out.resize(start);
    }
    out += '"';
    AppendEscaped(out, value);
    out += '"';
}

// Text gets no quotes here; the template must supply them around the placeholder.
void AppendFill(std::string& out, const Fill& fill) {
    switch (fill.insert) {
        case Insert::Text:
            AppendEscaped(out, fill.value);
            return;
        case Insert::Number:
            AppendNumber(out, fill.value);
            return;
        case Insert::Fragment:
            out += fill.fragment;
            return;
        case Insert::Nested:
            fill.nested(out);
            return;
    }
}

// The placeholder is compared at the '%' itself, so each placeholder must begin with '%'. The
// first matching entry in list order wins when one placeholder is a prefix of another.
const Fill* FillAt(std::string_view templateText, size_t pos, std::initializer_list<Fill> fills) {
    for (const Fill& fill : fills) {
        if (templateText.compare(pos, fill.placeholder.size(), fill.placeholder) == 0)
            return &fill;
    }
    return nullptr;
}

}  // namespace

void AppendFilled(std::string& out, std::string_view templateText,
                  std::initializer_list<Fill> fills) {
    size_t pos = 0;
    while (pos < templateText.size()) {
        size_t mark = templateText.find('%', pos);
        if (mark == std::string_view::npos)
            mark = templateText.size();
        out.append(templateText, pos, mark - pos);
        if (mark == templateText.size())
            break;
        const Fill* match = FillAt(templateText, mark, fills);
        // A '%' that starts no placeholder is kept, and the scan resumes just after it.
        if (match == nullptr) {
            out += '%';
            pos = mark + 1;
            continue;
        }
        AppendFill(out, *match);
        // The scan skips past the placeholder in the template, so inserted values are never
        // searched for placeholders.
        pos = mark + match->placeholder.size();
    }
}

// Runs break only at ASCII characters, so a surrogate pair always stays inside one run for the
// UTF-8 conversion.
void AppendEscaped(std::string& out, std::u16string_view value) {
    size_t run = 0;  // the start of the characters that go in as they are
    for (size_t i = 0; i < value.size(); ++i) {
        const char16_t c = value[i];
        if (!NeedsEscape(c))
            continue;
        text::AppendUtf8(out, value.substr(run, i - run));
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            AppendControlEscape(out, c);
        }
        run = i + 1;
    }
    text::AppendUtf8(out, value.substr(run));
}

std::u16string EscapeText(std::u16string_view value) {
    std::string escaped;
    AppendEscaped(escaped, value);
    return text::FromUtf8(escaped);
}

bool IsJsonNumber(std::u16string_view value) {
    size_t pos = 0;
    if (pos < value.size() && value[pos] == u'-')
        ++pos;
    if (pos >= value.size() || !IsDigit(value[pos]))
        return false;
    // A leading zero stands alone: "01" stops at the '1' and then fails the final check.
    pos = value[pos] == u'0' ? pos + 1 : SkipDigits(value, pos);
    if (pos < value.size() && value[pos] == u'.') {
        size_t digits = pos + 1;
        pos = SkipDigits(value, digits);
        // A fraction needs at least one digit, so "1." is refused; likewise an exponent needs
        // digits, so "1e" fails.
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
