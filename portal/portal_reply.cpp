#include "portal/portal_reply.h"

#include <string>

namespace portal_reply {

namespace {

constexpr std::string_view kSuccessStatusLine = "HTTP/1.1 200 OK";

}  // namespace

bool IsAcknowledgement(std::string_view reply) {
    std::string upper(reply);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper.find(kSuccessStatusLine) != std::string::npos;
}

}  // namespace portal_reply
