// portal-sim on Windows serves no page: the page and the machine panel are the posix demo's.
#include <cstdio>

#include "web_page.h"

namespace portal_sim {

std::unique_ptr<WebPage> StartWebPage(const std::string&, bool, LivePicture&, const std::string&) {
    std::fputs("portal-sim: --http is available on Linux only\n", stderr);
    return nullptr;
}

}  // namespace portal_sim
