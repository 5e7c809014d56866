// portal-sim's page (posix): the portal's picture in a browser, polled by the page, with the
// reply-mode switches and, for the demo, the panel that edits machine.json. Only the page's own
// origin, with the run's secret, reaches it.
#pragma once

#include <memory>
#include <string>

#include "live_picture.h"

namespace portal_sim {

class WebPage {
  public:
    virtual ~WebPage() = default;
    // Where the page is, with the run's secret, e.g. "http://127.0.0.1:8765/?token=3fa9...".
    virtual std::string Address() const = 0;
};

// Serves the page on `hostPort` ("127.0.0.1:8765", "[::1]:8765" or "localhost:8765"; port 0
// takes a free port). Only a loopback address is accepted unless `beyondLoopback` is set. A
// non-empty `machineFile` adds the machine panel, which edits that machine.json. nullptr, with a
// message on stderr, when it cannot serve.
std::unique_ptr<WebPage> StartWebPage(const std::string& hostPort, bool beyondLoopback,
                                      LivePicture& live, const std::string& machineFile);

}  // namespace portal_sim
