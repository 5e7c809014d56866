/*
 * Converts between UTF-16, UTF-8 and Latin-1, and supplies ASCII case mapping, decimal text and
 * substring replacement. Each UTF direction funnels through one code-point writer, AppendUtf8 or
 * AppendUtf16. Malformed input becomes U+FFFD, except lone surrogates when the caller keeps them,
 * so conversion never fails.
 */
#include "base/text.h"

namespace text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes one code point in 1 to 4 bytes chosen by range; U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Splits code points above U+FFFF into a pair: U+1F600 less 0x10000 is 0xF600, giving D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Length of the UTF-8 sequence that starts with `lead`, or 0 when `lead` cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and up would pass
    // U+10FFFF, so they get 0 here; longer overlongs are caught after decoding.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// UTF-16 -> UTF-8 appended to `out`; an unpaired surrogate becomes U+FFFD, or, when kept, its own
// three-byte sequence.
void AppendUtf8Units(std::string& out, std::u16string_view s, bool keepLoneSurrogates) {
    // ASCII, the common case, is copied without push_back's growth check on every byte.
    const size_t start = out.size();
    out.resize(start + s.size());
    size_t i = 0;
    for (char* ascii = out.data() + start; i < s.size() && s[i] < 0x80; ++i)
        ascii[i] = static_cast<char>(s[i]);
    if (i == s.size())
        return;
    // Cut back to the ASCII prefix so the general loop appends right after it.
    out.resize(start + i);
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        // Combined only when a low unit follows: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // U+1F600, and i skips the low unit.
        if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
            char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (!keepLoneSurrogates && (IsHighSurrogate(c) || IsLowSurrogate(c))) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
    }
}

}  // namespace

std::string ToUtf8(std::u16string_view s) {
    std::string out;
    AppendUtf8(out, s);
    return out;
}

void AppendUtf8(std::string& out, std::u16string_view s) {
    AppendUtf8Units(out, s, false);
}

std::string ToUtf8KeepingLoneSurrogates(std::u16string_view s) {
    std::string out;
    AppendUtf8Units(out, s, true);
    return out;
}

std::u16string FromUtf8(std::string_view s) {
    std::u16string out;
    // One unit per input byte is enough: a four-byte sequence yields two units and every other
    // byte at most one.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto lead = static_cast<unsigned char>(s[i]);
        int length = SequenceLength(lead);
        // A bad lead, or a sequence cut off by the end, costs one U+FFFD and a single byte, so the
        // next bytes are retried as leads.
        if (length == 0 || i + length > s.size()) {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // 0x7F >> length keeps the lead's 5, 4 or 3 payload bits.
        char32_t cp = length == 1 ? lead : (lead & (0x7F >> length));
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (next & 0x3F);
        }
        // E0 80 80 decodes to 0 and is overlong, F4 90 80 80 exceeds U+10FFFF, and ED A0 80 is a
        // surrogate; each costs only its lead byte.
        bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        if (!valid || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += length;
    }
    return out;
}

std::string ToLatin1Lossy(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s)
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}

size_t ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to) {
    // An empty pattern would match everywhere without advancing, so nothing is replaced.
    if (from.empty())
        return 0;
    size_t count = 0;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::u16string::npos) {
        s.replace(pos, from.size(), to);
        // Resuming after `to` is what stops rescanning: "a" to "aa" in "aa" gives "aaaa", count 2.
        pos += to.size();
        ++count;
    }
    return count;
}

std::u16string Replaced(std::u16string s, std::u16string_view from, std::u16string_view to) {
    ReplaceAll(s, from, to);
    return s;
}

std::u16string Decimal(int64_t value) {
    return U(std::to_string(value));
}
std::u16string DecimalU(uint64_t value) {
    return U(std::to_string(value));
}

std::u16string AsciiUpper(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

std::u16string AsciiLower(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return s;
}

bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b) {
    // Unequal lengths return before either copy is made.
    return a.size() == b.size() && AsciiLower(std::u16string(a)) == AsciiLower(std::u16string(b));
}

}  // namespace text
