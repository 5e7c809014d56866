// The hidden agent window on Win32: found by caption, never shown, WM_CLOSE left to the sink,
// real timers, and the message loop ending with the window.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "win32/win32_layer.h"

namespace {

// The watchdog id stays apart from the test timers 100 to 102; any loop still running after 10 s
// is ended with a failure.
constexpr uintptr_t kWatchdogTimer = 999;
constexpr uint32_t kWatchdogMs = 10000;

std::u16string UniqueCaption() {
    static int counter = 0;
    // A letter cycling A to Z by the static counter, then the process id; the third call in
    // process 1234 gives "HVWindowHostTest-C-1234". FindByCaption depends on no other window
    // sharing it.
    return u"HVWindowHostTest-" + std::u16string(1, u'A' + counter++ % 26) + u"-" +
           std::u16string(
               reinterpret_cast<const char16_t*>(std::to_wstring(::GetCurrentProcessId()).c_str()));
}

HWND FindByCaption(const std::u16string& caption) {
    // A null class name matches any top-level window whose caption is exactly this text.
    return ::FindWindowW(nullptr, reinterpret_cast<const wchar_t*>(caption.c_str()));
}

// Records each message and timer id in arrival order before calling the optional scripted handler,
// so a handler that counts sees the current event included.
class ScriptedSink : public platform::IWindowSink {
  public:
    void OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) override {
        messages.push_back(message);
        if (onMessage) {
            onMessage(message, wParam, lParam);
        }
    }
    void OnTimer(uintptr_t timerId) override {
        timers.push_back(timerId);
        if (onTimer) {
            onTimer(timerId);
        }
    }
    size_t CountMessages(uint32_t message) const {
        return std::count(messages.begin(), messages.end(), message);
    }
    size_t CountTimers(uintptr_t timerId) const {
        return std::count(timers.begin(), timers.end(), timerId);
    }

    std::function<void(uint32_t, platform::WParam, platform::LParam)> onMessage;
    std::function<void(uintptr_t)> onTimer;
    std::vector<uint32_t> messages;
    std::vector<uintptr_t> timers;
};

class WindowHostTest : public ::testing::Test {
  protected:
    // Looks the window up by caption as an outside process would, then arms the watchdog; an
    // ASSERT failure here returns only from this helper.
    void CreateWindowWithWatchdog() {
        ASSERT_TRUE(host->Create(caption, sink));
        window = FindByCaption(caption);
        ASSERT_NE(window, nullptr);
        host->SetTimer(kWatchdogTimer, kWatchdogMs);
    }

    // Runs the loop; a test that never ends it fails through the watchdog instead of hanging.
    int RunLoop() {
        // The previous handler is copied before onTimer is replaced; calling sink.onTimer from
        // inside the new lambda would call the lambda itself.
        auto scripted = sink.onTimer;
        sink.onTimer = [this, scripted](uintptr_t timerId) {
            if (timerId == kWatchdogTimer) {
                ADD_FAILURE() << "the message loop did not end in time";
                // Destroying the window ends the loop, so a stuck test fails instead of hanging.
                host->Destroy();
                return;
            }
            if (scripted) {
                scripted(timerId);
            }
        };
        return host->RunMessageLoop();
    }

    // Each test gets its own host, caption and sink.
    std::unique_ptr<platform::IWindowHost> host = win32_layer::MakeWindowHost();
    std::u16string caption = UniqueCaption();
    ScriptedSink sink;
    HWND window = nullptr;
};

TEST_F(WindowHostTest, HiddenDialogIsFoundByItsCaption) {
    CreateWindowWithWatchdog();
    EXPECT_FALSE(::IsWindowVisible(window));
    const LONG style = ::GetWindowLongW(window, GWL_STYLE);
    // The window must be a popup with a caption but without WS_VISIBLE.
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_VISIBLE), WS_POPUP | WS_CAPTION);
    EXPECT_TRUE(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    EXPECT_STREQ(className, L"#32770");  // the system dialog class

    // Destroyed before the loop, so RunLoop returns 0 at once and the caption no longer finds a
    // window.
    host->Destroy();
    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(FindByCaption(caption), nullptr);
}

TEST_F(WindowHostTest, CloseReachesTheSinkAndLeavesTheWindowAlive) {
    constexpr uintptr_t kCloseTimer = 102;
    bool aliveAfterClose = false;
    // The host hands WM_CLOSE to the sink instead of destroying the window itself.
    sink.onMessage = [&](uint32_t message, platform::WParam, platform::LParam) {
        if (message == platform::kWmClose) {
            host->SetTimer(kCloseTimer, 100);  // as the agent does: teardown comes later
        }
    };
    sink.onTimer = [&](uintptr_t timerId) {
        if (timerId == kCloseTimer) {
            // The window must still exist under the same handle 100 ms after WM_CLOSE.
            aliveAfterClose = ::IsWindow(window) && FindByCaption(caption) == window;
            host->Destroy();
        }
    };
    CreateWindowWithWatchdog();
    // Posted, so it arrives only once the loop runs.
    ASSERT_TRUE(::PostMessageW(window, WM_CLOSE, 0, 0));

    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(sink.CountMessages(platform::kWmClose), 1u);
    EXPECT_TRUE(aliveAfterClose);
    EXPECT_FALSE(::IsWindow(window));
}

TEST_F(WindowHostTest, TimersFireWithTheirIdentifiersUntilKilled) {
    constexpr uintptr_t kFast = 100;
    constexpr uintptr_t kSlow = 101;
    // The fast timer is killed at its third tick and the loop ends at the slow timer's sixth,
    // about 180 ms in, when a live 10 ms timer would have fired far more than three times.
    sink.onTimer = [&](uintptr_t timerId) {
        if (timerId == kFast && sink.CountTimers(kFast) == 3) {
            host->KillTimer(kFast);
        }
        if (timerId == kSlow && sink.CountTimers(kSlow) == 6) {
            host->Destroy();
        }
    };
    CreateWindowWithWatchdog();
    host->SetTimer(kFast, 10);
    host->SetTimer(kSlow, 30);

    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(sink.CountTimers(kFast), 3u);  // none after KillTimer
    EXPECT_EQ(sink.CountTimers(kSlow), 6u);
    // The sink sees WM_TIMER as a message too, before its OnTimer.
    EXPECT_EQ(sink.CountMessages(platform::kWmTimer), sink.timers.size());
}

TEST_F(WindowHostTest, SystemBroadcastsReachTheSinkUnchanged) {
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << 4;  // E:
    platform::WParam powerWParam = 0;
    uint32_t seenUnitMask = 0;
    // The lParam is read through the platform struct, so the test passes only if its unit mask
    // sits where DEV_BROADCAST_VOLUME keeps it.
    sink.onMessage = [&](uint32_t message, platform::WParam wParam, platform::LParam lParam) {
        if (message == platform::kWmPowerBroadcast) {
            powerWParam = wParam;
            host->Destroy();
        }
        if (message == platform::kWmDeviceChange && wParam == platform::kDbtDeviceArrival) {
            seenUnitMask =
                reinterpret_cast<const platform::DeviceBroadcastVolume*>(lParam)->unitMask;
        }
    };
    CreateWindowWithWatchdog();
    ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
    ASSERT_TRUE(::PostMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0));

    EXPECT_EQ(RunLoop(), 0);
    EXPECT_EQ(seenUnitMask, 1u << 4);
    EXPECT_EQ(powerWParam, platform::kPbtApmSuspend);
}

TEST_F(WindowHostTest, LoopEndsAtOnceWhenTheWindowIsGoneOrWasNeverMade) {
    // A host that made no window returns 0 straight away.
    EXPECT_EQ(host->RunMessageLoop(), 0);  // never created

    CreateWindowWithWatchdog();
    host->Destroy();  // before the loop runs: the quit message waits in the queue
    EXPECT_EQ(RunLoop(), 0);
    // No timer reached the sink, not even the watchdog, before the loop ended.
    EXPECT_TRUE(sink.timers.empty());
}

}  // namespace
