// What a failing portal costs the agent, in virtual time: a send that gets no answer, or that the
// portal fails to process (5xx), ends the portal session, holds the tick's other sends and brings
// one refresh and a full report at the next successful probe; a portal that rejects a message
// (4xx) is not asked again and keeps its session; a portal that drops every session, or fails
// one document forever, is retried at growing intervals; a log that cannot be written changes
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/agent_dlg.h"
#include "apps/known_apps.h"
#include "base/text.h"
#include "common/application_log.h"
#include "platform/pipe.h"
#include "platform/platform.h"
#include "tests/support/fake_agent_platform.h"
#include "tests/support/fake_drive_service.h"
#include "tests/support/modal_portal_pipe.h"

namespace {

using Dlg = CHVVazozAdivuDlg;
using test_support::PortalMode;

constexpr char16_t kLogFolder[] = u"C:\\ProgramData\\Halvorn\\Logs\\HV Apps\\jdoe";
constexpr char16_t kLogFile[] = u"C:\\ProgramData\\Halvorn\\Logs\\HV Apps\\jdoe\\HVVazozAdivu.log";
constexpr uint64_t kTick = Dlg::kPollIntervalMs;
constexpr char16_t kStopEvent[] = u"Global\\COM.HVN.HVDriveServiceStopEvent";

// A portal that answers 200, except `status` to the messages `fails` picks out.
class PickyPortal : public test_support::ModalPortalPipe {
  public:
    using ModalPortalPipe::ModalPortalPipe;
    int status = 500;
    std::function<bool(const std::string& request)> fails;

  protected:
    int StatusFor(const std::string& request) override {
        return fails && fails(request) ? status : 200;
    }
};

class PortalFaultsTest : public testing::Test, protected test_support::FakeAgentPlatform {
  protected:
    void SetUp() override {
        InstallFakes(portal_);
        Dlg::timerEventCount = 0;
        ApplicationLog::CreateInstance(kLogFolder, u"HVVazozAdivu.log");
    }
    void TearDown() override {
        dlg_.reset();
        ApplicationLog::DeleteInstance();
        UninstallFakes();
    }

    void InstallApp(size_t row) {
        installer_.Install(kKnownApps[row].upgradeCode, u"{P" + text::Decimal(int64_t(row)) + u"}",
                           u"1.0", u"C:\\Apps");
    }
    // Starts the agent against an answering portal and lets its first session settle.
    void StartSettled() {
        InstallApp(0);
        dlg_ = std::make_unique<Dlg>();
        window_.RunFor(2 * kTick);
        ASSERT_EQ(Count("device.refresh"), 1);
        ASSERT_EQ(Count("app.post"), 1);
        portal_.written.clear();
    }
    int Count(const std::string& kind) const {
        std::vector<std::string> kinds = portal_.Kinds();
        return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
    }
    std::string Log() { return files_.files[kLogFile]; }
    static size_t Occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    PickyPortal portal_{clock_};
    std::unique_ptr<Dlg> dlg_;
};

struct TransportFailure {
    const char* name;
    PortalMode mode;
    uint64_t heldMs;  // how long the failed send holds the thread
};

class TransportFailures : public PortalFaultsTest,
                          public testing::WithParamInterface<TransportFailure> {};

TEST_P(TransportFailures, EndTheSessionHoldTheTickAndAreMadeGoodByOneRefresh) {
    StartSettled();
    // Three apps appear at once; the probe still finds the portal, the first send does not.
    InstallApp(1);
    InstallApp(2);
    InstallApp(3);
    portal_.mode = GetParam().mode;
    portal_.healthyConnections = 1;
    uint64_t tickStart = clock_.NowMs();

    window_.RunFor(kTick);

    EXPECT_EQ(portal_.written.size(), GetParam().mode == PortalMode::Absent ? 0u : 1u)
        << "the sends after the failed one are held";
    EXPECT_EQ(dlg_->portalClient.portalSessionActive, 0);
    EXPECT_LE(clock_.NowMs() - tickStart, kTick + GetParam().heldMs);

    portal_.mode = PortalMode::Answering;
    portal_.written.clear();
    window_.RunFor(3 * kTick);

    EXPECT_EQ(Count("device.refresh"), 1);
    EXPECT_EQ(Count("app.post"), 4) << "every installed app is reported again";
    EXPECT_EQ(dlg_->portalClient.portalSessionActive, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TransportFailures,
    testing::Values(TransportFailure{"OpenFails", PortalMode::Absent, 5000},
                    TransportFailure{"WriteFails", PortalMode::WriteFailing, 0},
                    TransportFailure{"ClosedWithoutReply", PortalMode::Closing, 0},
                    TransportFailure{"NoReplyWithinTheBound", PortalMode::Stalling,
                                     platform::kPipeExchangeBoundMs}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(PortalFaultsTest, AStalledPortalHoldsATickForOneBoundAtMost) {
    StartSettled();
    for (size_t row = 1; row < kKnownAppCount; ++row)
        InstallApp(row);
    portal_.mode = PortalMode::Stalling;
    uint64_t start = clock_.NowMs();

    window_.RunFor(kTick);

    EXPECT_EQ(portal_.written.size(), 1u);
    EXPECT_EQ(clock_.NowMs() - start, kTick + platform::kPipeExchangeBoundMs);
}

TEST_F(PortalFaultsTest, ARefusalKeepsTheSessionAndIsNotSentAgain) {
    StartSettled();
    InstallApp(1);
    InstallApp(2);
    portal_.mode = PortalMode::Refusing;

    window_.RunFor(kTick);
    EXPECT_EQ(Count("app.post"), 2) << "a refusal does not hold the tick's other sends";
    EXPECT_EQ(Occurrences(Log(), "> SendMessageToPortal\r\n"), 2u);

    portal_.mode = PortalMode::Answering;
    portal_.written.clear();
    window_.RunFor(10 * kTick);
    EXPECT_TRUE(portal_.written.empty());
    EXPECT_EQ(dlg_->portalClient.portalSessionActive, 1);
}

// A portal that answers the probe but closes every request: each new session costs one failed
// exchange and one log entry, at intervals doubling from 1 s to 64 s.
TEST_F(PortalFaultsTest, SessionsThatFailAreRetriedAtGrowingIntervalsUntilOneLasts) {
    StartSettled();
    portal_.mode = PortalMode::Closing;
    InstallApp(1);  // the send that ends the first session
    window_.RunFor(kTick);
    std::vector<uint64_t> attempts;

    for (int tick = 0; tick < 200; ++tick) {
        size_t before = portal_.written.size();
        window_.RunFor(kTick);
        ASSERT_LE(portal_.written.size() - before, 1u) << "one failed exchange per attempt";
        if (portal_.written.size() > before)
            attempts.push_back(portal_.written.back().atMs);
    }

    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < attempts.size(); ++i)
        gaps.push_back((attempts[i] - attempts[i - 1]) / kTick);
    std::vector<uint64_t> expected{2, 4, 8, 16, 32, 64};
    ASSERT_GE(gaps.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<uint64_t>(gaps.begin(), gaps.begin() + 6), expected);
    EXPECT_EQ(gaps.back(), 64u) << "the interval stops growing";
    EXPECT_EQ(Occurrences(Log(), "> SendMessageToPortal\r\n"), attempts.size() + 1);

    // Once a session lasts the longest wait, the next failure is retried after a second again.
    portal_.mode = PortalMode::Answering;
    window_.RunFor(66 * kTick + PortalClient::kLongestSessionRetryMs);
    ASSERT_EQ(dlg_->portalClient.portalSessionActive, 1);
    portal_.mode = PortalMode::Closing;
    InstallApp(2);
    window_.RunFor(kTick);
    portal_.written.clear();
    window_.RunFor(kTick);
    EXPECT_EQ(Count("device.refresh"), 1) << "retried one tick after the failure";
}

// The machine of the server-error cases: the drive service runs with drive SN1 (no volumes),
// SN2 waits to be plugged, app 0 is installed.
class ServerErrorsTest : public PortalFaultsTest {
  protected:
    enum class Step {
        None,
        PortalRestarts,
        PlugSecond,
        Unplug,
        NewFirmware,
        InstallApp,
        RemoveApp,
        Hot,
        Cool
    };

    void SetUp() override {
        PortalFaultsTest::SetUp();
        system_.events[kStopEvent] = {};
        first_.facts["serial"] = "SN1";
        second_.facts["serial"] = "SN2";
        second_.facts["typePart2"] = "0002";
        service_.collection.Add(&first_);
    }
    void Do(Step step) {
        switch (step) {
            case Step::PortalRestarts:
                portal_.mode = PortalMode::Absent;
                window_.RunFor(kTick);
                portal_.mode = PortalMode::Answering;
                break;
            case Step::PlugSecond:
                service_.collection.Add(&second_);
                break;
            case Step::Unplug:
                service_.collection.enumerator.items.pop_back();
                break;
            case Step::NewFirmware:
                first_.facts["firmware"] = "2.0";
                break;
            case Step::InstallApp:
                InstallApp(2);
                break;
            case Step::RemoveApp:
                installer_.Remove(kKnownApps[0].upgradeCode);
                break;
            case Step::Hot:
                first_.facts["temperatureState"] = 2;
                break;
            case Step::Cool:
                first_.facts["temperatureState"] = 0;
                break;
            case Step::None:
                break;
        }
    }
    // Runs until the agent has polled its drives at least once more.
    void RunPastADevicePoll() { window_.RunFor((Dlg::kTicksBetweenDevicePolls + 2) * kTick); }
    int DrivesPlugged() const {
        return static_cast<int>(service_.collection.enumerator.items.size());
    }
    int AppsInstalled() const { return static_cast<int>(installer_.productByUpgradeCode.size()); }

    test_support::RecordingDrive first_;
    test_support::RecordingDrive second_;
};

struct ServerErrorCase {
    const char* kind;  // the kind of the message answered with 500
    int before;        // ServerErrorsTest::Step: where the machine starts
    int change;        // ServerErrorsTest::Step: the change that sends the message
};

class ServerErrors : public ServerErrorsTest, public testing::WithParamInterface<ServerErrorCase> {
  public:
    using ServerErrorsTest::Step;
};

TEST_P(ServerErrors, EndTheSessionAndTheNextSessionReportsEverythingAgain) {
    Do(static_cast<Step>(GetParam().before));
    StartSettled();
    RunPastADevicePoll();
    std::string kind = GetParam().kind;
    bool failed = false;
    portal_.fails = [&](const std::string& request) {
        bool fails = !failed && test_support::ModalPortalPipe::KindOf(request) == kind;
        failed = failed || fails;
        return fails;
    };

    Do(static_cast<Step>(GetParam().change));
    for (int tick = 0; tick < 10 && !failed; ++tick)
        window_.RunFor(kTick);

    ASSERT_TRUE(failed) << "the change sends " << kind;
    EXPECT_EQ(dlg_->portalClient.portalSessionActive, 0);
    EXPECT_NE(Log().find("Return Buffer = HTTP/1.1 500 Internal Server Error"), std::string::npos);
    portal_.written.clear();
    RunPastADevicePoll();
    EXPECT_EQ(dlg_->portalClient.portalSessionActive, 1);
    EXPECT_EQ(Count("device.refresh"), 1);
    EXPECT_EQ(Count("device.post"), DrivesPlugged());
    EXPECT_EQ(Count("app.post"), AppsInstalled());
}

using Step = ServerErrors::Step;
constexpr int operator+(Step step) {
    return static_cast<int>(step);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, ServerErrors,
    testing::Values(ServerErrorCase{"device.refresh", +Step::None, +Step::PortalRestarts},
                    ServerErrorCase{"device.post", +Step::None, +Step::PlugSecond},
                    ServerErrorCase{"device.put", +Step::None, +Step::NewFirmware},
                    ServerErrorCase{"device.delete", +Step::PlugSecond, +Step::Unplug},
                    ServerErrorCase{"app.post", +Step::None, +Step::InstallApp},
                    ServerErrorCase{"app.delete", +Step::None, +Step::RemoveApp},
                    ServerErrorCase{"device.information", +Step::None, +Step::Hot},
                    ServerErrorCase{"notification.delete", +Step::Hot, +Step::Cool}),
    [](const auto& test) {
        std::string name = test.param.kind;
        std::erase(name, '.');
        return name;
    });

// "Not Found" to the app deletes of every session's refresh: a rejection, so the session stays
// and nothing is sent again.
TEST_F(ServerErrorsTest, ARejectedDeleteKeepsTheSession) {
    portal_.status = 404;
    portal_.fails = [](const std::string& request) {
        return test_support::ModalPortalPipe::KindOf(request) == "app.delete";
    };
    InstallApp(0);
    dlg_ = std::make_unique<Dlg>();

    window_.RunFor(30 * kTick);

    EXPECT_EQ(Count("device.refresh"), 1);
    EXPECT_EQ(Count("app.delete"), static_cast<int>(kKnownAppCount));
    EXPECT_EQ(Count("device.post"), 1);
    EXPECT_EQ(dlg_->portalClient.portalSessionActive, 1);
}

// A portal that fails the model of drive SN2 forever, whatever else it is told: one full report
// per longest wait, never a storm, while the rest of the machine keeps being reported.
TEST_F(ServerErrorsTest, AServerErrorForeverCostsOneReportPerLongestWait) {
    Do(Step::PlugSecond);
    portal_.fails = [](const std::string& request) {
        return request.find("\"serial\": \"SN2\"") != std::string::npos;
    };
    InstallApp(0);
    dlg_ = std::make_unique<Dlg>();
    window_.RunFor(5 * PortalClient::kLongestSessionRetryMs);  // the waits grow to the longest
    portal_.written.clear();
    constexpr uint64_t kLongestWaits = 10;

    window_.RunFor(kLongestWaits * PortalClient::kLongestSessionRetryMs);

    EXPECT_GE(Count("device.refresh"), static_cast<int>(kLongestWaits) - 1);
    EXPECT_LE(Count("device.refresh"), static_cast<int>(kLongestWaits));
    EXPECT_EQ(Count("device.post"), 2 * Count("device.refresh"));
}

TEST_F(PortalFaultsTest, ALogFolderThatCannotBeMadeChangesNothing) {
    files_.folderFailures[u"C:\\ProgramData\\Halvorn"] = 5;
    InstallApp(0);
    system_.events[u"Global\\COM.HVN.HVDriveServiceStopEvent"] = {};
    portal_.mode = PortalMode::Absent;
    dlg_ = std::make_unique<Dlg>();
    window_.RunFor(kTick);
    ASSERT_EQ(dlg_->portalClient.portalSessionActive, 0);

    portal_.mode = PortalMode::Answering;
    window_.RunFor(8 * kTick);

    EXPECT_EQ(Count("device.refresh"), 1) << "the probe's session rule still runs";
    EXPECT_EQ(Count("app.post"), 1) << "the installed-app scan still runs";
    EXPECT_GT(service_.getDevicesCalls, 0) << "the device poll still runs";
    EXPECT_TRUE(files_.files.empty());
}

}  // namespace
