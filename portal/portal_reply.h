// How the agent judges the portal's reply to one request.
#pragma once

#include <string_view>

namespace portal_reply {

// True when the reply acknowledges the request: "HTTP/1.1 200 OK" stands anywhere in it, its
// letters in any case. Nothing else of the reply (headers, body) counts.
bool IsAcknowledgement(std::string_view reply);

}  // namespace portal_reply
