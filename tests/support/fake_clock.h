// Test support: a virtual platform::IClock. Time moves only when a test advances it or when the
// code under test sleeps; every sleep is recorded so tests can check what was waited for.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clock.h"

namespace test_support {

class FakeClock : public platform::IClock {
  public:
    explicit FakeClock(uint64_t startMs = 1000) : nowMs_(startMs) {}

    uint64_t NowMs() override { return nowMs_; }
    // Advances virtual time by the sleep and records it.
    void Sleep(uint32_t milliseconds) override {
        sleeps_.push_back(milliseconds);
        nowMs_ += milliseconds;
    }
    platform::LocalTime Now() override { return localTime_; }

    void Advance(uint64_t milliseconds) { nowMs_ += milliseconds; }
    void SetNowMs(uint64_t nowMs) { nowMs_ = nowMs; }
    void SetLocalTime(const platform::LocalTime& time) { localTime_ = time; }

    const std::vector<uint32_t>& Sleeps() const { return sleeps_; }
    uint64_t TotalSleptMs() const {
        uint64_t total = 0;
        for (uint32_t sleep : sleeps_)
            total += sleep;
        return total;
    }
    void ClearSleeps() { sleeps_.clear(); }

  private:
    uint64_t nowMs_;
    platform::LocalTime localTime_{2024, 1, 2, 3, 4, 5};
    std::vector<uint32_t> sleeps_;
};

}  // namespace test_support
