// How the agent judges the portal's reply to one request.
#pragma once

#include <string_view>

namespace portal_reply {

// True when the reply acknowledges the request: "HTTP/1.1 200 OK" stands anywhere in it, its
// letters in any case. Nothing else of the reply (headers, body) counts.
bool IsAcknowledgement(std::string_view reply);

// True when the reply's status line is a server error ("HTTP/1.1 503 ..."): the portal failed to
// process the request, so what it shows may not match what it was told.
bool IsServerError(std::string_view reply);

}  // namespace portal_reply
