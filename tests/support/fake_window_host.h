// Test support: a platform::IWindowHost in virtual time. Timers repeat like window timers until
// killed; RunFor advances the fake clock and delivers every timer event that falls due, in time
// order. Time spent inside a handler (a virtual Sleep) delays the following events, and a timer
// that fell due several times meanwhile fires once, as WM_TIMER does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/window.h"
#include "tests/support/fake_clock.h"

namespace test_support {

class FakeWindowHost : public platform::IWindowHost {
  public:
    explicit FakeWindowHost(FakeClock& clock) : clock_(clock) {}

    bool createResult = true;

    bool Create(std::u16string_view caption, platform::IWindowSink& sink) override {
        caption_ = std::u16string(caption);
        sink_ = createResult ? &sink : nullptr;
        return createResult;
    }
    void SetTimer(uintptr_t timerId, uint32_t intervalMs) override {
        timers_[timerId] = Timer{intervalMs, clock_.NowMs() + intervalMs};
    }
    void KillTimer(uintptr_t timerId) override { timers_.erase(timerId); }
    void Destroy() override {
        destroyed_ = true;
        destroyedAtMs_ = clock_.NowMs();
        timers_.clear();
    }
    int RunMessageLoop() override { return 0; }

    // Delivers a message to the window procedure, as the system would.
    void Send(uint32_t message, platform::WParam wParam = 0, platform::LParam lParam = 0) {
        if (sink_ != nullptr && !destroyed_)
            sink_->OnMessage(message, wParam, lParam);
    }

    // Advances virtual time by `milliseconds`, delivering the timer events that fall due.
    void RunFor(uint64_t milliseconds) {
        uint64_t end = clock_.NowMs() + milliseconds;
        while (!destroyed_) {
            auto next = NextDue();
            if (next == timers_.end() || next->second.dueMs > end)
                break;
            if (clock_.NowMs() < next->second.dueMs)
                clock_.SetNowMs(next->second.dueMs);
            uintptr_t id = next->first;
            next->second.dueMs = clock_.NowMs() + next->second.intervalMs;
            fired_.push_back({id, clock_.NowMs()});
            sink_->OnTimer(id);
        }
        if (clock_.NowMs() < end)
            clock_.SetNowMs(end);
    }

    bool HasTimer(uintptr_t timerId) const { return timers_.count(timerId) != 0; }
    bool Destroyed() const { return destroyed_; }
    uint64_t DestroyedAtMs() const { return destroyedAtMs_; }
    const std::u16string& Caption() const { return caption_; }

    struct Fired {
        uintptr_t timerId;
        uint64_t atMs;
    };
    const std::vector<Fired>& FiredTimers() const { return fired_; }
    int CountFired(uintptr_t timerId) const {
        int count = 0;
        for (const auto& fired : fired_)
            count += fired.timerId == timerId ? 1 : 0;
        return count;
    }

  private:
    struct Timer {
        uint32_t intervalMs;
        uint64_t dueMs;
    };

    std::map<uintptr_t, Timer>::iterator NextDue() {
        auto best = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (best == timers_.end() || it->second.dueMs < best->second.dueMs)
                best = it;
        return best;
    }

    FakeClock& clock_;
    platform::IWindowSink* sink_ = nullptr;
    std::u16string caption_;
    std::map<uintptr_t, Timer> timers_;
    bool destroyed_ = false;
    uint64_t destroyedAtMs_ = 0;
    std::vector<Fired> fired_;
};

}  // namespace test_support
