/*
 * Keeps running timers in a map keyed by id, each with its interval, next due time and the order
 * it was set. A loop asks MsUntilNextDue how long to wait, then calls PopDue with one fixed
 * deadline until it returns nullopt. The map is the only shared state.
 */
#include "base/timer_queue.h"

#include <algorithm>

void TimerQueue::Set(uintptr_t timerId, uint32_t intervalMs) {
    uint32_t interval = std::max(intervalMs, kMinimumIntervalMs);
    // Overwriting an existing entry restarts it, and a fresh sequence puts it after earlier timers
    // with the same due time.
    timers_[timerId] = Timer{interval, nowMs_() + interval, nextSequence_++};
}

void TimerQueue::Kill(uintptr_t timerId) {
    timers_.erase(timerId);
}

void TimerQueue::KillAll() {
    timers_.clear();
}

bool TimerQueue::IsRunning(uintptr_t timerId) const {
    return timers_.count(timerId) != 0;
}

std::optional<uint64_t> TimerQueue::MsUntilNextDue() const {
    if (timers_.empty())
        return std::nullopt;
    uint64_t earliest = UINT64_MAX;
    for (const auto& entry : timers_)
        earliest = std::min(earliest, entry.second.dueMs);
    uint64_t now = nowMs_();
    // Clamped to 0 so an overdue timer cannot wrap the unsigned subtraction.
    return earliest <= now ? 0 : earliest - now;
}

std::optional<uintptr_t> TimerQueue::PopDue(uint64_t dueBy) {
    auto earliest = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        const Timer& timer = it->second;
        if (timer.dueMs > dueBy)
            continue;
        if (earliest == timers_.end() || timer.dueMs < earliest->second.dueMs ||
            (timer.dueMs == earliest->second.dueMs && timer.sequence < earliest->second.sequence))
            earliest = it;
    }
    if (earliest == timers_.end())
        return std::nullopt;
    Timer& timer = earliest->second;
    // Rescheduling from the later of now and dueBy means a late timer fires once. For example, due
    // at 100 with interval 50 and now 260, the next due time is 310, not 150.
    timer.dueMs = std::max(nowMs_(), dueBy) + timer.intervalMs;
    return earliest->first;
}
