#include "app/agent_dlg.h"

#include "app/device_poll.h"
#include "app/helper_cleanup.h"
#include "platform/drive_service_connector.h"
#include "platform/pipe.h"
#include "platform/platform.h"

namespace {

constexpr char16_t kWindowCaption[] = u"HVVazozAdivu";
constexpr char16_t kStopEventName[] = u"Global\\COM.HVN.HVDriveServiceStopEvent";
constexpr int32_t kWtsActive = 0;

bool IsRecordedPowerEvent(platform::WParam event) {
    return event == platform::kPbtApmSuspend || event == platform::kPbtApmStandby ||
           event == platform::kPbtApmResumeSuspend || event == platform::kPbtApmResumeAutomatic;
}

bool IsResume(platform::WParam event) {
    return event == platform::kPbtApmResumeSuspend || event == platform::kPbtApmResumeAutomatic;
}

bool IsSuspend(platform::WParam event) {
    return event == platform::kPbtApmSuspend || event == platform::kPbtApmStandby;
}

// Only arrivals and removals of volumes concern the drive service; device interfaces and other
// device types are passed over.
bool IsRecordedVolumeChange(platform::WParam event, platform::LParam lParam) {
    if (event != platform::kDbtDeviceArrival && event != platform::kDbtDeviceRemoveComplete)
        return false;
    if (lParam == 0)
        return false;
    const auto* header = reinterpret_cast<const platform::DeviceBroadcastHeader*>(lParam);
    return header->deviceType == platform::kDbtDevtypVolume;
}

}  // namespace

int32_t CHVVazozAdivuDlg::timerEventCount = 0;

CHVVazozAdivuDlg::CHVVazozAdivuDlg() {
    portalClient.forgetReported = [this] {
        devices.Forget();
        apps.Forget();
    };
    created_ = platform::Get().window->Create(kWindowCaption, *this);
    if (created_)
        OnInitDialog();
}

CHVVazozAdivuDlg::~CHVVazozAdivuDlg() {
    ReleaseDriveService();
    if (stopEvent != 0)
        platform::Get().system->CloseEvent(stopEvent);
}

bool CHVVazozAdivuDlg::OnInitDialog() {
    stopEvent = 0;
    suspended = false;
    platform::Get().window->SetTimer(kPollTimer, kPollIntervalMs);
    pollCountdown = 0;
    return true;
}

void CHVVazozAdivuDlg::OnMessage(uint32_t message, platform::WParam wParam,
                                 platform::LParam lParam) {
    RecordSystemEvent(message, wParam, lParam);
}

void CHVVazozAdivuDlg::RecordSystemEvent(uint32_t message, platform::WParam wParam,
                                         platform::LParam lParam) {
    bool record = (message == platform::kWmPowerBroadcast && IsRecordedPowerEvent(wParam)) ||
                  (message == platform::kWmDeviceChange && IsRecordedVolumeChange(wParam, lParam));
    if (record) {
        // A later event within 100 ms replaces this one: only the last is forwarded.
        pendingMessage = message;
        pendingWParam = wParam;
        pendingLParam = lParam;
        platform::Get().window->SetTimer(kSystemEventTimer, kDeferIntervalMs);
    } else if (message == platform::kWmClose) {
        platform::Get().window->SetTimer(kCloseTimer, kDeferIntervalMs);
    }
}

void CHVVazozAdivuDlg::OnTimer(uintptr_t timerId) {
    // The window procedure is the boundary with the system: nothing may escape it.
    try {
        RunTimerPrologue();
        switch (timerId) {
            case kCloseTimer:
                TearDown();
                break;
            case kSystemEventTimer:
                ForwardPendingSystemEvent();
                break;
            case kPollTimer:
                if (!suspended)
                    PollTick();
                break;
            default:
                break;
        }
    } catch (...) {
        if (timerId == kPollTimer && !suspended && created_)
            ArmPollTimer();
    }
}

void CHVVazozAdivuDlg::RunTimerPrologue() {
    if (++timerEventCount == kTimerEventsPerHelperCleanup) {
        timerEventCount = 0;
        StopHelperProcess();
    }
    auto& system = *platform::Get().system;
    if (stopEvent == 0)
        stopEvent = system.OpenNamedEvent(kStopEventName);
    if (stopEvent == 0)
        return;  // the drive service is not running
    if (system.IsEventSignalled(stopEvent)) {
        // The service is stopping; the connection goes with its next failing call.
        system.CloseEvent(stopEvent);
        stopEvent = 0;
        return;
    }
    KeepDriveServiceConnection();
}

void CHVVazozAdivuDlg::KeepDriveServiceConnection() {
    if (driveService) {
        LONG status = 0;
        if (FAILED(driveService->QueryStatus(&status)))
            ReleaseDriveService();
    }
    if (!driveService) {
        ComRef<IDriveService> service;
        HRESULT created = platform::Get().driveService->CreateDriveService(service.Out());
        if (SUCCEEDED(created) && service) {
            driveService = std::move(service);
            serviceEvents.Reset(new CHVDriveServiceEventHandler(driveService.get()));
        }
    }
}

void CHVVazozAdivuDlg::ReleaseDriveService() {
    driveService.Reset();
    if (serviceEvents) {
        // End the subscription ourselves: a dead or stopping service must not keep the sink.
        ComRef<CHVDriveServiceEventHandler> sink = std::move(serviceEvents);
        sink->Disconnect();
    }
}

void CHVVazozAdivuDlg::DropDriveServiceConnection() {
    ReleaseDriveService();
    if (stopEvent != 0) {
        platform::Get().system->CloseEvent(stopEvent);
        stopEvent = 0;
    }
}

void CHVVazozAdivuDlg::TearDown() {
    auto& window = *platform::Get().window;
    window.KillTimer(kCloseTimer);
    window.KillTimer(kPollTimer);
    window.KillTimer(kSystemEventTimer);
    DropDriveServiceConnection();
    created_ = false;
    window.Destroy();
}

void CHVVazozAdivuDlg::ForwardPendingSystemEvent() {
    platform::Get().window->KillTimer(kSystemEventTimer);
    if (driveService) {
        LONG result = 0;
        driveService->ForwardSystemEvent(pendingMessage, pendingWParam, pendingLParam, &result);
    }
    if (pendingMessage != platform::kWmPowerBroadcast)
        return;
    if (IsResume(pendingWParam)) {
        suspended = false;
        platform::Get().window->KillTimer(kPollTimer);
        ArmPollTimer();
    } else if (IsSuspend(pendingWParam)) {
        suspended = true;
        platform::Get().window->KillTimer(kPollTimer);
    }
}

void CHVVazozAdivuDlg::PollTick() {
    if (!SessionIsActive())
        return;  // the poll timer keeps running: the test repeats
    platform::Get().window->KillTimer(kPollTimer);
    try {
        // A portal that keeps its pipe busy and then stalls costs this event one bound in all:
        // once it has run out, the failing exchange ends the session and holds the other sends.
        platform::ScopedPipeWaitBound bound(*platform::Get().pipe, platform::kPipeExchangeBoundMs);
        portalClient.ProbePortal();
        apps.ScanInstalledApps(portalClient);
        if (DevicePollDue())
            RunGuardedDevicePoll();
    } catch (...) {
        // An unexpected failure outside the device poll costs this tick, never the poll timer.
    }
    ArmPollTimer();
}

bool CHVVazozAdivuDlg::SessionIsActive() const {
    std::optional<int32_t> state = platform::Get().system->SessionConnectState();
    return !state.has_value() || *state == kWtsActive;
}

bool CHVVazozAdivuDlg::DevicePollDue() {
    if (!driveService)
        return false;
    bool changed = serviceEvents && serviceEvents->devicesChanged;
    if (!changed && pollCountdown++ < kTicksBetweenDevicePolls)
        return false;
    return true;
}

void CHVVazozAdivuDlg::RunGuardedDevicePoll() {
    if (serviceEvents)
        serviceEvents->devicesChanged = false;
    pollCountdown = 0;
    try {
        PollDevices();
    } catch (...) {
        // The poll is dropped; the next one follows the usual gate.
    }
}

void CHVVazozAdivuDlg::ArmPollTimer() {
    platform::Get().window->SetTimer(kPollTimer, kPollIntervalMs);
}

void CHVVazozAdivuDlg::PollDevices() {
    if (!driveService)
        return;
    std::optional<std::vector<DeviceRecord>> snapshot = ReadDriveService(*driveService.get());
    if (!snapshot) {
        // The service is gone: the next timer event reopens the stop event and reconnects.
        DropDriveServiceConnection();
        return;
    }
    devices.ReconcileDevices(portalClient, *snapshot);
}
