// Text helpers shared by the core. The agent's strings are UTF-16 (std::u16string) on every
// platform; only the log (8-bit) and the pipe traffic (UTF-8) leave the program otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view s);
// The same, appended to `out`.
void AppendUtf8(std::string& out, std::u16string_view s);
// UTF-16 -> UTF-8 with an unpaired surrogate kept as its own three-byte sequence, so that
// distinct texts stay distinct (for names made from text that may not be well-formed).
std::string ToUtf8KeepingLoneSurrogates(std::u16string_view s);
// UTF-8 -> UTF-16. A malformed sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view s);
// ASCII or UTF-8 literal -> UTF-16 (shorthand for FromUtf8).
inline std::u16string U(std::string_view s) {
    return FromUtf8(s);
}
// Each code unit as one byte; code units above U+00FF become '?'.
std::string ToLatin1Lossy(std::u16string_view s);

// Replaces every occurrence of `from`, scanning left to right; inserted text is not scanned again.
// Returns the number of replacements.
size_t ReplaceAll(std::u16string& s, std::u16string_view from, std::u16string_view to);
std::u16string Replaced(std::u16string s, std::u16string_view from, std::u16string_view to);

// Decimal text of a number, as "%d", "%u" and "%llu" print it.
std::u16string Decimal(int64_t value);
std::u16string DecimalU(uint64_t value);

// ASCII-only case mapping (the agent compares ASCII names such as "msiexec.exe").
std::u16string AsciiUpper(std::u16string s);
std::u16string AsciiLower(std::u16string s);
bool EqualsIgnoreAsciiCase(std::u16string_view a, std::u16string_view b);

}  // namespace text
