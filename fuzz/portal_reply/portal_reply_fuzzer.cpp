// The portal's reply, any bytes: the judgement never reads outside the reply, it acknowledges
// exactly the replies in which the success status line stands, its letters in any case, and it
// finds a server error only in a reply that starts with a status line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "portal/portal_reply.h"

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An independent statement of the rule: a case-blind search for the status line.
bool StatusLineStandsIn(std::string_view reply) {
    constexpr std::string_view kStatusLine = "http/1.1 200 ok";
    return std::search(reply.begin(), reply.end(), kStatusLine.begin(), kStatusLine.end(),
                       [](char a, char b) { return AsciiLower(a) == b; }) != reply.end();
}

bool StartsWithStatusLine(std::string_view reply) {
    constexpr std::string_view kStart = "http/";
    return reply.size() >= kStart.size() + 4 &&
           std::equal(kStart.begin(), kStart.end(), reply.begin(),
                      [](char a, char b) { return a == AsciiLower(b); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    if (portal_reply::IsAcknowledgement(reply) != StatusLineStandsIn(reply))
        std::abort();
    if (portal_reply::IsServerError(reply) && !StartsWithStatusLine(reply))
        std::abort();
    return 0;
}
