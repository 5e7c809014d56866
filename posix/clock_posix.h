// posix layer: platform::IClock over the steady and the real-time clocks (PosixClock).
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace posix_layer {

// The real clock: steady milliseconds, a real sleep, the local time of the TZ rules. A sleep
// ends early once the agent is being closed by a signal, so that a portal that is not running
// (each failed open sleeps five seconds) cannot hold up the shutdown.
class PosixClock : public platform::IClock {
  public:
    uint64_t NowMs() override;
    void Sleep(uint32_t milliseconds) override;
    platform::LocalTime Now() override;
};

}  // namespace posix_layer
