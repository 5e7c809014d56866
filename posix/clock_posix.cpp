// posix layer: platform::IClock over the steady clock, a real sleep and localtime_r.
#include <time.h>

#include <chrono>

#include "posix/clock_posix.h"
#include "posix/window_host_posix.h"  // WaitUnlessClosing

namespace posix_layer {

// Steady milliseconds are unaffected by wall-clock changes; the epoch is unspecified, so only
// differences between readings mean anything.
uint64_t PosixClock::NowMs() {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void PosixClock::Sleep(uint32_t milliseconds) {
    // No descriptors are watched, only the deadline: the wait ends at now plus the given
    // milliseconds unless closing begins first.
    WaitUnlessClosing(nullptr, 0,
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

platform::LocalTime PosixClock::Now() {
    time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr)
        return {};
    // struct tm counts years from 1900 and months from 0, so tm_mon 0 becomes month 1.
    return platform::LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                               local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace posix_layer
