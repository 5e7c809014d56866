#include "app/agent_dlg.h"

#include "app/helper_cleanup.h"
#include "devices/reconcile.h"
#include "platform/drive_service_connector.h"
#include "platform/pipe.h"
#include "platform/platform.h"
#include "service/drive_service.h"
#include "service/drive_service_event_handler.h"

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
    suspended = 0;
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
                if (suspended == 0)
                    PollTick();
                break;
            default:
                break;
        }
    } catch (...) {
        if (timerId == kPollTimer && suspended == 0 && created_)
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
    if (driveService != nullptr) {
        LONG status = 0;
        if (FAILED(driveService->QueryStatus(&status)))
            ReleaseDriveService();
    }
    if (driveService == nullptr) {
        IDriveService* service = nullptr;
        HRESULT created = platform::Get().driveService->CreateDriveService(&service);
        if (SUCCEEDED(created) && service != nullptr) {
            driveService = service;
            serviceEvents = new CHVDriveServiceEventHandler(driveService);
        }
    }
}

void CHVVazozAdivuDlg::ReleaseDriveService() {
    if (driveService != nullptr) {
        IDriveService* service = driveService;
        driveService = nullptr;
        service->Release();
    }
    if (serviceEvents != nullptr) {
        // End the subscription ourselves: a dead or stopping service must not keep the sink.
        CHVDriveServiceEventHandler* sink = serviceEvents;
        serviceEvents = nullptr;
        sink->Disconnect();
        sink->Release();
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
    if (driveService != nullptr) {
        LONG result = 0;
        driveService->ForwardSystemEvent(pendingMessage, pendingWParam, pendingLParam, &result);
    }
    if (pendingMessage != platform::kWmPowerBroadcast)
        return;
    if (IsResume(pendingWParam)) {
        suspended = 0;
        platform::Get().window->KillTimer(kPollTimer);
        ArmPollTimer();
    } else if (IsSuspend(pendingWParam)) {
        suspended = 1;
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
        portalClient.ScanInstalledApps();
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
    if (driveService == nullptr)
        return false;
    bool changed = serviceEvents != nullptr && serviceEvents->devicesChanged != 0;
    if (!changed && pollCountdown++ < kTicksBetweenDevicePolls)
        return false;
    return true;
}

void CHVVazozAdivuDlg::RunGuardedDevicePoll() {
    if (serviceEvents != nullptr)
        serviceEvents->devicesChanged = 0;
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

void CHVVazozAdivuDlg::ReconcileDevices(std::vector<DeviceRecord*> snapshot) {
    ::ReconcileDevices(portalClient, std::move(snapshot));
}
