/*
 * Reads the portal's raw HTTP reply text and keeps no state. An acknowledgement is a
 * case-insensitive search for the 200 status line anywhere in the text. A server error is read
 * from the first space of a reply that starts with "HTTP/". Both checks upper-case ASCII letters
 * only.
 */
#include "portal/portal_reply.h"

#include <string>

namespace portal_reply {

namespace {

constexpr std::string_view kSuccessStatusLine = "HTTP/1.1 200 OK";
constexpr std::string_view kStatusLineStart = "HTTP/";

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool IsAcknowledgement(std::string_view reply) {
    return UpperCase(reply).find(kSuccessStatusLine) != std::string::npos;
}

// The status line is "HTTP/<version> <three digits> <reason>"; only its code is read.
bool IsServerError(std::string_view reply) {
    if (UpperCase(reply.substr(0, kStatusLineStart.size())) != kStatusLineStart)
        return false;
    size_t space = reply.find(' ');
    if (space == std::string_view::npos || reply.size() < space + 4)
        return false;
    std::string_view code = reply.substr(space + 1, 3);
    bool threeDigits = IsDigit(code[0]) && IsDigit(code[1]) && IsDigit(code[2]);
    // The code must end after three digits: "HTTP/1.1 5034" fails here, while "HTTP/1.1 503 Busy"
    // passes with a space after "503".
    bool codeEnds = reply.size() == space + 4 || reply[space + 4] == ' ' ||
                    reply[space + 4] == '\r' || reply[space + 4] == '\n';
    return threeDigits && codeEnds && code[0] == '5';
}

}  // namespace portal_reply
