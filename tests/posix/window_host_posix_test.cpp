// Tests of the posix event loop: window timers in virtual time, posted messages, the broadcasts
// made from machine description changes, and a smoke run of the real loop.
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "posix/clock_posix.h"
#include "posix/window_host_posix.h"
#include "tests/posix/machine_root_fixture.h"
#include "tests/support/fake_clock.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using posix_layer::PosixWindowHost;
using test_support::FakeClock;

// --- PosixWindowHost in virtual time ---

using Fired = std::vector<uintptr_t>;

struct Delivered {
    uint32_t message = 0;
    platform::WParam wParam = 0;
    platform::LParam lParam = 0;
    // A volume broadcast's fields (size, type, reserved, unit mask, flags), read during the call.
    std::vector<uint32_t> volume;
    bool operator==(const Delivered&) const = default;
};

std::vector<uint32_t> VolumeFields(const platform::DeviceBroadcastVolume& v) {
    return {v.header.size, v.header.deviceType, v.header.reserved, v.unitMask, v.flags};
}

class RecordingSink : public platform::IWindowSink {
  public:
    void OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) override {
        // A non-zero lParam points at a volume broadcast only for device-change messages, and only
        // during this call, so its fields are copied now.
        Delivered entry{message, wParam, lParam, {}};
        if (message == platform::kWmDeviceChange && lParam != 0)
            entry.volume =
                VolumeFields(*reinterpret_cast<const platform::DeviceBroadcastVolume*>(lParam));
        messages.push_back(entry);
        // These hooks let a test act from inside a handler, for example killing a timer or
        // destroying the window.
        if (onMessage)
            onMessage(message);
    }
    void OnTimer(uintptr_t timerId) override {
        timers.push_back(timerId);
        if (onTimer)
            onTimer(timerId);
    }

    std::vector<Delivered> messages;
    std::vector<uintptr_t> timers;
    std::function<void(uint32_t)> onMessage;
    std::function<void(uintptr_t)> onTimer;
};

class WindowHostTest : public posix_test::MachineRootTest {
  protected:
    // Each test starts with a created window. A failed Create is reported without stopping the
    // test.
    WindowHostTest() { EXPECT_TRUE(host.Create(u"HVVazozAdivu", sink)); }

    std::vector<uint32_t> MessageIds() const {
        std::vector<uint32_t> ids;
        for (const auto& m : sink.messages)
            ids.push_back(m.message);
        return ids;
    }

    FakeClock clock;
    RecordingSink sink;
    // The host takes the machine and clock by reference, so those members are declared first and
    // exist before it is built.
    PosixWindowHost host{machine, clock};
};

TEST_F(WindowHostTest, DeliversTimersWhenTheyAreDue) {
    host.SetTimer(100, 1000);
    clock.Advance(999);
    host.RunPendingWork();
    // At 999 of 1000 ms nothing is due. The timer fires when the full interval has passed.
    EXPECT_TRUE(sink.timers.empty());
    clock.Advance(1);
    host.RunPendingWork();
    EXPECT_EQ(sink.timers, Fired{100});
}

TEST_F(WindowHostTest, ATimerKilledByAnEarlierHandlerInTheSameTurnDoesNotFire) {
    host.SetTimer(102, 100);
    host.SetTimer(101, 100);
    sink.onTimer = [&](uintptr_t id) {
        if (id == 102)
            host.KillTimer(101);
    };
    clock.Advance(100);
    host.RunPendingWork();
    // Timer 102, set first, is delivered first. Its handler kills 101, so 101 is not delivered
    // even though it was due in the same turn.
    EXPECT_EQ(sink.timers, Fired{102});
}

TEST_F(WindowHostTest, DeliversPostedMessagesInOrderBeforeTimers) {
    host.SetTimer(100, 10);
    clock.Advance(10);
    EXPECT_TRUE(host.PostMessage(0x8001, 1, 2));
    EXPECT_TRUE(host.PostMessage(platform::kWmClose, 0, 0));
    // When the timer fires, both posted messages must already have been delivered.
    sink.onTimer = [&](uintptr_t) { EXPECT_EQ(sink.messages.size(), 2u); };
    host.RunPendingWork();
    EXPECT_EQ(MessageIds(), (std::vector<uint32_t>{0x8001, platform::kWmClose}));
    EXPECT_EQ(sink.messages[0].wParam, 1u);
    EXPECT_EQ(sink.messages[0].lParam, 2);
    EXPECT_EQ(sink.timers, Fired{100});
}

TEST_F(WindowHostTest, DestroyStopsTimersAndDropsMessages) {
    host.SetTimer(100, 10);
    host.PostMessage(0x8001, 0, 0);
    host.Destroy();
    EXPECT_FALSE(host.IsCreated());
    EXPECT_FALSE(host.IsTimerRunning(100));
    EXPECT_FALSE(host.PostMessage(0x8002, 0, 0));
    clock.Advance(100);
    host.RunPendingWork();
    EXPECT_TRUE(sink.messages.empty());
    EXPECT_TRUE(sink.timers.empty());
    // Once destroyed, the loop returns 0 at once.
    EXPECT_EQ(host.RunMessageLoop(), 0);
}

TEST_F(WindowHostTest, PowerChangesBecomeSuspendAndResumeBroadcasts) {
    Describe({{"power", "suspended"}});
    host.RunPendingWork();
    // A change to another field while the machine stays suspended sends no second suspend
    // broadcast.
    Describe({{"power", "suspended"}, {"user", "x"}});
    host.RunPendingWork();
    Describe({{"power", "running"}});
    host.RunPendingWork();
    EXPECT_EQ(sink.messages,
              (std::vector<Delivered>{
                  {platform::kWmPowerBroadcast, platform::kPbtApmSuspend, 0, {}},
                  {platform::kWmPowerBroadcast, platform::kPbtApmResumeSuspend, 0, {}}}));
}

std::vector<uint32_t> VolumeHeader(char letter) {
    // The unit mask has one bit per letter counted from 'A'. For example, 'E' gives 1 << 4 = 16.
    return {sizeof(platform::DeviceBroadcastVolume), platform::kDbtDevtypVolume, 0,
            1u << (letter - 'A'), 0};
}

TEST_F(WindowHostTest, AnEditedFileIsPickedUpOnTheNextTurn) {
    // The file is written directly rather than through Describe. The host still notices the change
    // on its next turn.
    WriteFile(machine.DescriptionPath(), R"({"power": "suspended"})");
    host.RunPendingWork();
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].wParam, platform::kPbtApmSuspend);
}

TEST_F(WindowHostTest, AFileReplacedByARenameIsPickedUpOnTheNextTurn) {
    const fs::path saved = root / "machine.json.new";
    WriteFile(saved, R"({"power": "suspended"})");
    // A rename puts a new file in place of the old one, and that new file is read as well.
    fs::rename(saved, machine.DescriptionPath());
    host.RunPendingWork();
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].wParam, platform::kPbtApmSuspend);
}

TEST_F(WindowHostTest, ABurstOfEditsIsReadOnceInItsFinalState) {
    size_t changes = 0;
    size_t listener = machine.AddListener([&](const json&, const json&) { ++changes; });
    for (const char* letter : {"E", "F", "G"})
        WriteFile(machine.DescriptionPath(), json{{"volumes", {{letter, json::object()}}}}.dump());
    host.RunPendingWork();
    machine.RemoveListener(listener);
    // The three writes made before a single turn reach listeners as one change. E and F are never
    // seen, so only G's arrival is broadcast.
    EXPECT_EQ(changes, 1u);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].volume, VolumeHeader('G'));
}

TEST_F(WindowHostTest, VolumeChangesBecomeArrivalAndRemovalBroadcasts) {
    Describe({{"volumes", {{"E", json::object()}}}});
    host.RunPendingWork();
    EXPECT_TRUE(fs::is_directory(Drive('e')));
    Describe({{"volumes", {{"F", json::object()}}}});
    host.RunPendingWork();

    // The move from E to F sends E's removal before F's arrival.
    ASSERT_EQ(sink.messages.size(), 3u);
    const std::vector<std::pair<platform::WParam, char>> expected = {
        {platform::kDbtDeviceArrival, 'E'},
        {platform::kDbtDeviceRemoveComplete, 'E'},
        {platform::kDbtDeviceArrival, 'F'}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sink.messages[i].message, platform::kWmDeviceChange);
        EXPECT_EQ(sink.messages[i].wParam, expected[i].first);
        EXPECT_EQ(sink.messages[i].volume, VolumeHeader(expected[i].second)) << i;
    }
    EXPECT_TRUE(fs::is_directory(Drive('f')));
}

TEST_F(WindowHostTest, AChangedVolumeEntryIsNoBroadcast) {
    Describe({{"volumes", {{"E", {{"label", "A"}}}}}});
    host.RunPendingWork();
    Describe({{"volumes", {{"E", {{"label", "B"}}}}}});
    host.RunPendingWork();
    // Only the first arrival is broadcast. A changed label on a volume that stays produces no
    // message.
    EXPECT_EQ(sink.messages.size(), 1u);
}

// --- The real loop ---

class RealLoopTest : public posix_test::MachineRootTest {
  protected:
    posix_layer::PosixClock clock;
    RecordingSink sink;
    PosixWindowHost host{machine, clock};
};

TEST_F(RealLoopTest, RunsUntilATimerDestroysTheWindow) {
    ASSERT_TRUE(host.Create(u"HVVazozAdivu", sink));
    host.SetTimer(1, 10);
    // The real clock drives a 10 ms timer. Destroying the window in the third handler ends the
    // loop with 0.
    sink.onTimer = [&](uintptr_t) {
        if (sink.timers.size() == 3)
            host.Destroy();
    };
    EXPECT_EQ(host.RunMessageLoop(), 0);
    EXPECT_EQ(sink.timers, (Fired{1, 1, 1}));
}

TEST_F(RealLoopTest, SigtermArrivesAsWmClose) {
    ASSERT_TRUE(host.Create(u"HVVazozAdivu", sink));
    host.SetTimer(1, 10);
    sink.onTimer = [&](uintptr_t) {
        // The timer is killed first so it cannot fire again. The SIGTERM then reaches the sink as
        // a single WM_CLOSE, and destroying the window in response ends the loop.
        host.KillTimer(1);
        kill(getpid(), SIGTERM);
    };
    sink.onMessage = [&](uint32_t message) {
        if (message == platform::kWmClose)
            host.Destroy();
    };
    EXPECT_EQ(host.RunMessageLoop(), 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].message, platform::kWmClose);
}

TEST_F(RealLoopTest, AMessagePostedFromAnotherThreadWakesTheLoop) {
    ASSERT_TRUE(host.Create(u"HVVazozAdivu", sink));
    sink.onMessage = [&](uint32_t message) {
        if (message == 0x8001)
            host.Destroy();
    };
    // The post may happen before or after the loop starts waiting. Either way the message is
    // delivered, and exactly once.
    std::thread poster([&] { host.PostMessage(0x8001, 0, 0); });
    EXPECT_EQ(host.RunMessageLoop(), 0);
    poster.join();
    EXPECT_EQ(sink.messages.size(), 1u);
}

}  // namespace
