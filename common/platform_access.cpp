/*
 * Holds the platform layer for the whole process. Get aborts with a message if Install has not
 * run.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

namespace {
Platform* installed = nullptr;
}

void Install(Platform* layer) {
    installed = layer;
}

Platform& Get() {
    if (installed == nullptr) {
        std::fputs("platform::Get() called before platform::Install()\n", stderr);
        std::abort();
    }
    return *installed;
}

}  // namespace platform
