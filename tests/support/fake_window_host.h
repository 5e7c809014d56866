// Test support: a platform::IWindowHost in virtual time, its timers kept by the same TimerQueue as
// the posix layer's. RunFor advances the fake clock and delivers every timer event that falls due,
// in time order. Time spent inside a handler (a virtual Sleep) delays the following events, and a
// timer that fell due several times meanwhile fires once, as WM_TIMER does.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/timer_queue.h"
#include "platform/window.h"
#include "tests/support/fake_clock.h"

namespace test_support {

class FakeWindowHost : public platform::IWindowHost {
  public:
    explicit FakeWindowHost(FakeClock& clock)
        : clock_(clock), timers_([&clock] { return clock.NowMs(); }) {}

    bool createResult = true;
    // Called after each timer event with the virtual time it took.
    std::function<void(uintptr_t timerId, uint64_t firedAtMs, uint64_t doneAtMs)> onHandled;

    bool Create(std::u16string_view caption, platform::IWindowSink& sink) override {
        caption_ = std::u16string(caption);
        sink_ = createResult ? &sink : nullptr;
        return createResult;
    }
    void SetTimer(uintptr_t timerId, uint32_t intervalMs) override {
        timers_.Set(timerId, intervalMs);
    }
    void KillTimer(uintptr_t timerId) override { timers_.Kill(timerId); }
    void Destroy() override {
        destroyed_ = true;
        destroyedAtMs_ = clock_.NowMs();
        timers_.KillAll();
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
            auto wait = timers_.MsUntilNextDue();
            if (!wait || clock_.NowMs() + *wait > end)
                break;
            clock_.Advance(*wait);
            auto id = timers_.PopDue(clock_.NowMs());
            uint64_t firedAtMs = clock_.NowMs();
            fired_.push_back({*id, firedAtMs});
            sink_->OnTimer(*id);
            if (onHandled)
                onHandled(*id, firedAtMs, clock_.NowMs());
        }
        if (clock_.NowMs() < end)
            clock_.SetNowMs(end);
    }

    bool HasTimer(uintptr_t timerId) const { return timers_.IsRunning(timerId); }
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
    FakeClock& clock_;
    platform::IWindowSink* sink_ = nullptr;
    std::u16string caption_;
    TimerQueue timers_;
    bool destroyed_ = false;
    uint64_t destroyedAtMs_ = 0;
    std::vector<Fired> fired_;
};

}  // namespace test_support
