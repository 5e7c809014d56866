// Window timers as Windows keeps them: each runs until it is killed, setting a running timer
// again restarts it with the new interval, and a timer that is late fires once, not once for
// every interval it missed. Time comes from the clock, so tests drive it in virtual time. The
// posix window host and the tests' window host both keep their timers here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

class TimerQueue {
  public:
    // Windows raises shorter intervals to this (USER_TIMER_MINIMUM).
    static constexpr uint32_t kMinimumIntervalMs = 10;

    // `nowMs` gives the time in milliseconds (the layer's clock).
    explicit TimerQueue(std::function<uint64_t()> nowMs) : nowMs_(std::move(nowMs)) {}

    void Set(uintptr_t timerId, uint32_t intervalMs);
    void Kill(uintptr_t timerId);
    void KillAll();
    bool IsRunning(uintptr_t timerId) const;

    // Milliseconds until the earliest timer is due (0 when one is due now); nullopt with none.
    std::optional<uint64_t> MsUntilNextDue() const;
    // The earliest timer due at or before `dueBy` (ties in the order they were set), rescheduled
    // one interval from now; nullopt when none is. With `dueBy` fixed for one turn of the loop each
    // timer fires at most once per turn, and a handler's Kill or Set counts at once.
    std::optional<uintptr_t> PopDue(uint64_t dueBy);

  private:
    struct Timer {
        uint32_t intervalMs = 0;
        uint64_t dueMs = 0;
        uint64_t sequence = 0;  // order of Set, for ties
    };

    std::function<uint64_t()> nowMs_;
    std::map<uintptr_t, Timer> timers_;
    uint64_t nextSequence_ = 0;
};
