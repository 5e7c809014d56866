// Time as the agent sees it: a monotonic clock, blocking sleeps and the local wall time.
// Unit tests install a virtual clock; nothing in the core reads time any other way.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
    int year = 1601;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0;
    int second = 0;
};

class IClock {
  public:
    virtual ~IClock() = default;
    // Milliseconds on a monotonic clock.
    virtual uint64_t NowMs() = 0;
    // Blocks the calling (user-interface) thread, as the Win32 Sleep does.
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual LocalTime Now() = 0;
};

}  // namespace platform
