// The helper cleanup: one taskkill run per call, and one retry half a second later when taskkill
// cannot be started, in virtual time.
#include "app/helper_cleanup.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/fake_processes.h"

namespace {

// The exact command line StopHelperProcess must pass to the process layer; the tests compare it
// character for character, so any change to the image name or flags must be made here too.
constexpr const char* kStopCommand = "taskkill /f /im HVDiskToolkitHelper.exe";

// Records the virtual time of every command it is asked to run.
class TimedProcesses : public test_support::FakeProcesses {
  public:
    // Holds the same FakeClock the fixture installs, so the times it records are the virtual times
    // the cleanup sees and can be subtracted to measure its wait.
    explicit TimedProcesses(test_support::FakeClock& clock) : clock_(clock) {}
    std::vector<uint64_t> startTimes;

    // Stamps the time before delegating; the base class still records the command and returns its
    // runResult.
    int RunHiddenAndWait(std::string_view commandLine) override {
        startTimes.push_back(clock_.NowMs());
        return FakeProcesses::RunHiddenAndWait(commandLine);
    }

  private:
    test_support::FakeClock& clock_;
};

class HelperCleanupTest : public ::testing::Test {
  protected:
    HelperCleanupTest() {
        layer.clock = &clock;
        layer.processes = &processes;
        platform::Install(&layer);
    }
    ~HelperCleanupTest() override { platform::Install(nullptr); }

    test_support::FakeClock clock;
    // Declared after clock so that the clock is already constructed when this member binds its
    // reference to it.
    TimedProcesses processes{clock};
    platform::Platform layer;
};

TEST_F(HelperCleanupTest, RunsTaskkillOnceWhenItStarts) {
    StopHelperProcess();

    ASSERT_EQ(processes.commands.size(), 1u);
    EXPECT_EQ(processes.commands[0], kStopCommand);
    EXPECT_TRUE(clock.Sleeps().empty());
}

TEST_F(HelperCleanupTest, TriesExactlyTwiceHalfASecondApartWhenTaskkillCannotStart) {
    // With the fake returning 0, StopHelperProcess takes its cannot-start path and runs taskkill a
    // second time.
    processes.runResult = 0;

    StopHelperProcess();

    ASSERT_EQ(processes.commands.size(), 2u);
    EXPECT_EQ(processes.commands[1], kStopCommand);
    ASSERT_EQ(processes.startTimes.size(), 2u);
    EXPECT_EQ(processes.startTimes[1] - processes.startTimes[0], 500u);
    // The one recorded 500 ms sleep matches the gap between the two starts, so the wait runs
    // through the fake clock and not on real time.
    EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>{500});
}

TEST_F(HelperCleanupTest, RunHiddenCommandPassesTheLineUnchanged) {
    processes.runResult = 0;

    EXPECT_EQ(RunHiddenCommand("cmd /c \"echo a\""), 0);
    EXPECT_EQ(processes.commands, std::vector<std::string>{"cmd /c \"echo a\""});
}

}  // namespace
