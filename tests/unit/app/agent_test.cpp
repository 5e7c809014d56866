// The agent's start-up, its window's timers and system events, and the drive-service upkeep, in
// virtual time.
#include <gtest/gtest.h>

#include "app/agent_app.h"
#include "app/agent_dlg.h"
#include "common/application_log.h"
#include "platform/pipe.h"
#include "platform/platform.h"
#include "service/drive_service_event_handler.h"
#include "tests/support/fake_agent_platform.h"
#include "tests/support/fake_pipe.h"

namespace {

using platform::DeviceBroadcastHeader;
using platform::DeviceBroadcastVolume;
using Dlg = CHVVazozAdivuDlg;

// Taken from the dialog, so the timings below follow its own constants.
constexpr uint64_t kPollInterval = Dlg::kPollIntervalMs;
constexpr uint64_t kDeferInterval = Dlg::kDeferIntervalMs;

// A service counts as running when this event exists in the fake system (see ServiceRuns).
constexpr char16_t kStopEvent[] = u"Global\\COM.HVN.HVDriveServiceStopEvent";
// The file that the log created by StartWindow writes to. Log() reads it back from the fake file
// system.
constexpr char16_t kLogFile[] = u"C:\\ProgramData\\Halvorn\\Logs\\HV Apps\\jdoe\\HVVazozAdivu.log";
// The command expected for each helper cleanup.
constexpr char kTaskkill[] = "taskkill /f /im HVDiskToolkitHelper.exe";

// system_, window_, files_, service_, connector_, processes_ and clock_ come from
// FakeAgentPlatform. SetUp resets the static timer event count, so the every-fifth-event cleanup
// counts from zero in each test.
class AgentTest : public testing::Test, protected test_support::FakeAgentPlatform {
  protected:
    void SetUp() override {
        InstallFakes(pipe_);
        Dlg::timerEventCount = 0;
    }
    // The dialog is destroyed first, while the log and the fakes still exist.
    void TearDown() override {
        dlg_.reset();
        ApplicationLog::DeleteInstance();
        UninstallFakes();
    }

    // Adds the stop event unsignalled, which is what lets a tick try to connect.
    void ServiceRuns() { system_.events[kStopEvent] = {}; }
    Dlg& StartWindow() {
        ApplicationLog::CreateInstance(u"C:\\ProgramData\\Halvorn\\Logs\\HV Apps\\jdoe",
                                       u"HVVazozAdivu.log");
        dlg_ = std::make_unique<Dlg>();
        return *dlg_;
    }
    std::string Log() { return files_.files[kLogFile]; }
    // Every command run counts as one cleanup.
    int HelperCleanups() const { return static_cast<int>(processes_.commands.size()); }

    test_support::FakePipe pipe_;  // answers every request at once: ticks take no time
    test_support::FakeDriveService restartedService_;  // the same service after a restart
    std::unique_ptr<Dlg> dlg_;
};

// ---- start-up and shutdown

TEST_F(AgentTest, StartUpTakesTheMutexMakesTheHiddenWindowAndStartsThePollTimer) {
    // Start-up takes the single-instance mutex, starts COM once, creates the window and starts the
    // poll timer. ExitInstance undoes the mutex and COM once each.
    CHVVazozAdivuApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(system_.mutexNames, std::vector<std::u16string>{u"HVVazozAdivuMutex"});
    EXPECT_EQ(system_.comInitCalls, 1);
    EXPECT_EQ(window_.Caption(), u"HVVazozAdivu");
    EXPECT_TRUE(window_.HasTimer(Dlg::kPollTimer));
    app.ExitInstance();
    EXPECT_EQ(system_.mutexReleases, 1);
    EXPECT_EQ(system_.comUninitCalls, 1);
}

TEST_F(AgentTest, ASecondInstanceEndsSilently) {
    // With the mutex answer set to 183, InitInstance fails before COM or any log folder or file is
    // touched. ExitInstance then uninitializes nothing.
    system_.mutexResult = 183;
    CHVVazozAdivuApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.MainWindow(), nullptr);
    EXPECT_EQ(system_.comInitCalls, 0);
    app.ExitInstance();
    EXPECT_TRUE(files_.files.empty());
    EXPECT_TRUE(files_.folders.empty());
    EXPECT_EQ(system_.comUninitCalls, 0);
}

TEST_F(AgentTest, FailedComStartIsLoggedWithLine93AndTheWindowStillRuns) {
    system_.comInitResult = E_FAIL;
    CHVVazozAdivuApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_NE(Log().find("> Exception Assertion!\r\nFile = HVVazozAdivu\r\nLine = 93\r\n"),
              std::string::npos);
    EXPECT_TRUE(window_.HasTimer(Dlg::kPollTimer));
    app.ExitInstance();
    EXPECT_EQ(system_.comUninitCalls, 0);
}

TEST_F(AgentTest, ALogFolderThatCannotBeMadeDoesNotStopStartUp) {
    // The log's base folder cannot be made while COM also fails, so logging that failure has
    // nowhere to go. Start-up must still succeed.
    files_.folderFailures[u"C:\\ProgramData\\Halvorn"] = 5;
    system_.comInitResult = E_FAIL;
    CHVVazozAdivuApp app;
    EXPECT_TRUE(app.InitInstance());
    app.ExitInstance();
}

// ---- system events

DeviceBroadcastVolume VolumeHeader(uint32_t deviceType = platform::kDbtDevtypVolume) {
    // A header sized as a DeviceBroadcastVolume, with the given device type and bit 4 set in its
    // second field.
    return DeviceBroadcastVolume{{sizeof(DeviceBroadcastVolume), deviceType, 0}, 1u << 4, 0};
}

// The address travels as lParam, so the header must outlive the Send that carries it.
platform::LParam Address(const DeviceBroadcastVolume& header) {
    return reinterpret_cast<platform::LParam>(&header);
}

// The removal restarts the defer wait. Nothing is forwarded kDeferInterval-1 ms after it, even
// though more time has passed since the arrival. One more millisecond forwards only the removal,
// with its own lParam, and the system event timer then stops.
TEST_F(AgentTest, AVolumeArrivalThenARemoval50msLaterForwardsOnlyTheRemoval) {
    ServiceRuns();
    StartWindow();
    window_.RunFor(kPollInterval);  // first timer event connects
    auto arrival = VolumeHeader();
    auto removal = VolumeHeader();
    window_.Send(platform::kWmDeviceChange, platform::kDbtDeviceArrival, Address(arrival));
    window_.RunFor(50);
    window_.Send(platform::kWmDeviceChange, platform::kDbtDeviceRemoveComplete, Address(removal));
    window_.RunFor(kDeferInterval - 1);
    EXPECT_TRUE(service_.forwarded.empty());
    window_.RunFor(1);
    ASSERT_EQ(service_.forwarded.size(), 1u);
    EXPECT_EQ(service_.forwarded[0].message, platform::kWmDeviceChange);
    EXPECT_EQ(service_.forwarded[0].wParam, platform::kDbtDeviceRemoveComplete);
    EXPECT_EQ(service_.forwarded[0].lParam, Address(removal));
    EXPECT_FALSE(window_.HasTimer(Dlg::kSystemEventTimer));
}

// A device interface arrival, a devnodes change and a power status change start no system event
// timer and forward nothing.
TEST_F(AgentTest, OtherBroadcastsAreNotRecorded) {
    ServiceRuns();
    StartWindow();
    window_.RunFor(kPollInterval);
    auto deviceInterface = VolumeHeader(platform::kDbtDevtypDeviceInterface);
    window_.Send(platform::kWmDeviceChange, platform::kDbtDeviceArrival, Address(deviceInterface));
    window_.Send(platform::kWmDeviceChange, 0x0007, 0);  // DBT_DEVNODES_CHANGED
    window_.Send(platform::kWmPowerBroadcast, platform::kPbtApmPowerStatusChange, 0);
    EXPECT_FALSE(window_.HasTimer(Dlg::kSystemEventTimer));
    window_.RunFor(500);
    EXPECT_TRUE(service_.forwarded.empty());
}

// The suspend is forwarded after the defer wait and stops the poll timer. Ten intervals then pass
// without a tick. The resume is the second forwarded event and restarts polling, whose next tick
// comes one full interval later.
TEST_F(AgentTest, SuspendStopsTicksUntilAResumeIsForwarded) {
    ServiceRuns();
    Dlg& dlg = StartWindow();
    window_.RunFor(kPollInterval);
    window_.Send(platform::kWmPowerBroadcast, platform::kPbtApmSuspend, 0);
    window_.RunFor(kDeferInterval);
    EXPECT_EQ(dlg.suspended, 1);
    EXPECT_FALSE(window_.HasTimer(Dlg::kPollTimer));
    int ticksBefore = window_.CountFired(Dlg::kPollTimer);
    window_.RunFor(10 * kPollInterval);
    EXPECT_EQ(window_.CountFired(Dlg::kPollTimer), ticksBefore);

    window_.Send(platform::kWmPowerBroadcast, platform::kPbtApmResumeAutomatic, 0);
    window_.RunFor(kDeferInterval);
    EXPECT_EQ(dlg.suspended, 0);
    ASSERT_EQ(service_.forwarded.size(), 2u);
    EXPECT_EQ(service_.forwarded[1].wParam, platform::kPbtApmResumeAutomatic);
    window_.RunFor(kPollInterval);
    EXPECT_EQ(window_.CountFired(Dlg::kPollTimer), ticksBefore + 1);
}

// No service here: the resume is only deferred and applied. The tick first due at 1000 ms never
// comes, because the poll timer restarts when the resume is forwarded.
TEST_F(AgentTest, AResumeWithoutSuspendRestartsThePollTimerHarmlessly) {
    Dlg& dlg = StartWindow();
    window_.RunFor(500);
    window_.Send(platform::kWmPowerBroadcast, platform::kPbtApmResumeSuspend, 0);
    window_.RunFor(kDeferInterval);  // forwarded at 600 ms: the poll restarts with a full second
    EXPECT_EQ(dlg.suspended, 0);
    window_.RunFor(kPollInterval - 1);
    EXPECT_EQ(window_.CountFired(Dlg::kPollTimer), 0);
    window_.RunFor(1);
    EXPECT_EQ(window_.CountFired(Dlg::kPollTimer), 1);
}

// ---- the prologue: helper cleanup and connection upkeep

TEST_F(AgentTest, HelperCleanupRunsOnEveryFifthTimerEventOfAnyKind) {
    // The count covers both kinds of timer. Four poll events give no cleanup. The deferred system
    // event is the fifth event and runs one. Five more polls make the tenth event and a second
    // cleanup.
    StartWindow();
    window_.RunFor(4 * kPollInterval);  // four poll events
    EXPECT_EQ(HelperCleanups(), 0);
    auto volume = VolumeHeader();
    window_.Send(platform::kWmDeviceChange, platform::kDbtDeviceArrival, Address(volume));
    window_.RunFor(kDeferInterval);  // the system event timer is the fifth event
    ASSERT_EQ(HelperCleanups(), 1);
    EXPECT_EQ(processes_.commands[0], kTaskkill);
    window_.RunFor(5 * kPollInterval);
    EXPECT_EQ(HelperCleanups(), 2);
}

TEST_F(AgentTest, WithoutTheStopEventNoConnectionIsAttempted) {
    // Each of the ten poll events looks for the stop event, and none of them creates a connection.
    StartWindow();
    window_.RunFor(10 * kPollInterval);
    EXPECT_EQ(connector_.createCalls, 0);
    EXPECT_EQ(static_cast<int>(system_.openedEvents.size()), 10);
}

// Eight ticks run in all. GetDevices runs at tick 1 (a new sink), at tick 7 (six ticks later) and
// at tick 8 (devicesChanged was set). The status query runs seven times.
TEST_F(AgentTest, AConnectionPollsAtOnceThenEverySixthTick) {
    ServiceRuns();
    Dlg& dlg = StartWindow();
    window_.RunFor(kPollInterval);
    EXPECT_EQ(connector_.createCalls, 1);
    EXPECT_EQ(service_.getDevicesCalls, 1);  // a new sink starts with devicesChanged set
    window_.RunFor(5 * kPollInterval);
    EXPECT_EQ(service_.getDevicesCalls, 1);
    window_.RunFor(kPollInterval);
    EXPECT_EQ(service_.getDevicesCalls, 2);
    dlg.serviceEvents->devicesChanged = 1;  // event 1 from the service
    window_.RunFor(kPollInterval);
    EXPECT_EQ(service_.getDevicesCalls, 3);
    EXPECT_EQ(service_.queryStatusCalls, 7);
}

// At tick 4 the old connection answers RPC_E_DISCONNECTED. The same tick reconnects to the
// restarted service and polls it once. The old service is left holding only its own reference.
TEST_F(AgentTest, ARestartedServiceIsReconnectedAndPolledOnTheNextTick) {
    ServiceRuns();
    Dlg& dlg = StartWindow();
    window_.RunFor(3 * kPollInterval);
    EXPECT_EQ(service_.getDevicesCalls, 1);
    test_support::FakeDriveService& restarted = restartedService_;
    connector_.Replace(restarted);
    service_.queryStatusResult = RPC_E_DISCONNECTED;
    window_.RunFor(kPollInterval);
    EXPECT_EQ(connector_.createCalls, 2);
    EXPECT_EQ(dlg.driveService.get(), &restarted);
    EXPECT_EQ(restarted.getDevicesCalls, 1);
    EXPECT_EQ(service_.references, 1);  // the dead connection's references are all given back
}

// Once the stop event is signalled, the next tick closes it and clears stopEvent but keeps the
// connection. After that, no further ticks query the service.
TEST_F(AgentTest, AStoppingServiceHasItsStopEventClosedAndTheConnectionKept) {
    ServiceRuns();
    Dlg& dlg = StartWindow();
    window_.RunFor(kPollInterval);
    system_.events[kStopEvent].signalled = true;
    window_.RunFor(kPollInterval);
    EXPECT_EQ(dlg.stopEvent, 0u);
    EXPECT_EQ(system_.OpenEventHandles(), 0);
    EXPECT_NE(dlg.driveService.get(), nullptr);
    int queries = service_.queryStatusCalls;
    window_.RunFor(3 * kPollInterval);
    EXPECT_EQ(service_.queryStatusCalls, queries);
}

// A failed GetDevices on the first tick drops both the connection and the stop event. The next
// tick reconnects and polls again.
TEST_F(AgentTest, AFailedGetDevicesDropsTheConnectionAndTheNextEventReconnects) {
    ServiceRuns();
    service_.getDevicesResult = E_FAIL;
    Dlg& dlg = StartWindow();
    window_.RunFor(kPollInterval);
    EXPECT_EQ(dlg.driveService.get(), nullptr);
    EXPECT_EQ(dlg.stopEvent, 0u);
    EXPECT_EQ(service_.references, 1);
    service_.getDevicesResult = S_OK;
    window_.RunFor(kPollInterval);
    EXPECT_EQ(connector_.createCalls, 2);
    EXPECT_EQ(service_.getDevicesCalls, 2);
}

// The session is disconnected for all ten ticks. Two cleanups still run (at events 5 and 10) and
// there are nine status queries, but no GetDevices. A failed session query then lets the tick go
// on to poll.
TEST_F(AgentTest, AnInactiveSessionEndsTheTickButThePrologueGoesOn) {
    ServiceRuns();
    system_.sessionConnectState = 4;  // WTSDisconnected
    StartWindow();
    window_.RunFor(10 * kPollInterval);
    EXPECT_EQ(HelperCleanups(), 2);
    EXPECT_EQ(service_.queryStatusCalls, 9);  // connected at the first event, kept alive after
    EXPECT_EQ(service_.getDevicesCalls, 0);
    EXPECT_TRUE(window_.HasTimer(Dlg::kPollTimer));
    system_.sessionConnectState = std::nullopt;  // a failed query counts as active
    window_.RunFor(kPollInterval);
    EXPECT_EQ(service_.getDevicesCalls, 1);
}

// WM_CLOSE does not destroy the window at once. Destruction comes exactly 100 ms later. By then
// the connection and the event sink are released, the service is back to one reference, and no
// event handle is left open.
TEST_F(AgentTest, CloseTearsDownAbout100msLater) {
    ServiceRuns();
    Dlg& dlg = StartWindow();
    window_.RunFor(kPollInterval);
    uint64_t closedAt = clock_.NowMs();
    window_.Send(platform::kWmClose);
    EXPECT_FALSE(window_.Destroyed());
    window_.RunFor(500);
    ASSERT_TRUE(window_.Destroyed());
    EXPECT_EQ(window_.DestroyedAtMs(), closedAt + 100);
    EXPECT_EQ(dlg.driveService.get(), nullptr);
    EXPECT_EQ(dlg.serviceEvents.get(), nullptr);
    EXPECT_EQ(service_.references, 1);
    EXPECT_EQ(system_.OpenEventHandles(), 0);
}

}  // namespace
