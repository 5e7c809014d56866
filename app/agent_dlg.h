// The hidden agent window: owner of the timers, the drive-service connection, the portal client
// and what the portal was told of drives and apps. Everything runs on the user-interface thread.
#pragma once

#include <cstdint>

#include "apps/installed_app_scan.h"
#include "com/com_guards.h"
#include "com/drive_service.h"
#include "devices/reconcile.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/window.h"
#include "portal/portal_client.h"
#include "service/drive_service_event_handler.h"

class CHVVazozAdivuDlg : public platform::IWindowSink {
  public:
    static constexpr uintptr_t kPollTimer = 100;
    static constexpr uintptr_t kSystemEventTimer = 101;
    static constexpr uintptr_t kCloseTimer = 102;
    static constexpr uint32_t kPollIntervalMs = 1000;
    static constexpr uint32_t kDeferIntervalMs = 100;
    // Without service events the device poll runs on every sixth tick.
    static constexpr int32_t kTicksBetweenDevicePolls = 5;
    // The helper cleanup runs on every fifth timer event of any kind.
    static constexpr int32_t kTimerEventsPerHelperCleanup = 5;

    // Builds the portal client and creates the hidden window, which starts the poll timer.
    CHVVazozAdivuDlg();
    ~CHVVazozAdivuDlg() override;
    CHVVazozAdivuDlg(const CHVVazozAdivuDlg&) = delete;
    CHVVazozAdivuDlg& operator=(const CHVVazozAdivuDlg&) = delete;

    bool IsCreated() const { return created_; }

    // platform::IWindowSink: the window procedure's recording part and WM_TIMER.
    void OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
    void OnTimer(uintptr_t timerId) override;

    // The device poll of a poll tick: the drive service read (app/device_poll.h) and reconciled.
    void PollDevices();
    // Releases the connection and its subscription and closes the stop event.
    void DropDriveServiceConnection();

    AppReconciler apps;
    DeviceReconciler devices;
    PortalClient portalClient{&apps};
    ComRef<IDriveService> driveService;
    ComRef<CHVDriveServiceEventHandler> serviceEvents;
    platform::EventHandle stopEvent = 0;
    int32_t pollCountdown = 0;
    uint32_t pendingMessage = 0;
    platform::WParam pendingWParam = 0;
    platform::LParam pendingLParam = 0;
    bool suspended = false;

    // Process-wide count of the window's timer events, for the helper cleanup.
    static int32_t timerEventCount;

  private:
    bool OnInitDialog();
    void RecordSystemEvent(uint32_t message, platform::WParam wParam, platform::LParam lParam);
    void RunTimerPrologue();
    void KeepDriveServiceConnection();
    void ReleaseDriveService();
    void TearDown();
    void ForwardPendingSystemEvent();
    void PollTick();
    bool SessionIsActive() const;
    bool DevicePollDue();
    void RunGuardedDevicePoll();
    void ArmPollTimer();

    bool created_ = false;
};
