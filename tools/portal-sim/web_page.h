// portal-sim's page (posix): the portal's picture in a browser, updated live through server-sent
// events, with the reply-mode switches and, for the demo, the panel that edits machine.json.
#pragma once

#include <memory>
#include <string>

#include "live_picture.h"

namespace portal_sim {

class WebPage {
  public:
    virtual ~WebPage() = default;
    // Where the page is, e.g. "http://127.0.0.1:8765/".
    virtual std::string Address() const = 0;
};

// Serves the page on `hostPort` ("127.0.0.1:8765"; port 0 takes a free port; only loopback
// addresses are accepted). A non-empty `machineFile` adds the machine panel, which edits that
// machine.json. nullptr, with a message on stderr, when it cannot serve.
std::unique_ptr<WebPage> StartWebPage(const std::string& hostPort, LivePicture& live,
                                      const std::string& machineFile);

}  // namespace portal_sim
