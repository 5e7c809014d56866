// The one object that talks to the portal: the pipe, what the portal was told of drives and apps,
// and the portal session flag. A member of the agent window; user-interface thread only. The
// reconciliation (devices/) and the app scan (apps/) reach it through the reporting interfaces
// those layers declare.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/installed_app_scan.h"
#include "apps/known_apps.h"
#include "common/portal_message_kind.h"
#include "devices/device_record.h"
#include "devices/device_reporting.h"

class PortalClient final : public DeviceReporting, public AppReporting {
  public:
    PortalClient();
    ~PortalClient() override;
    PortalClient(const PortalClient&) = delete;
    PortalClient& operator=(const PortalClient&) = delete;

    // A new portal session is not begun sooner than this after a session ended by a failed send
    // (no answer, or a server error); the wait doubles with every such session up to the longest
    // and resets once a session has lasted the longest wait. So a portal that fails one document
    // forever costs one full report per longest wait, however late in its session it fails.
    static constexpr uint32_t kFirstSessionRetryMs = 1000;
    static constexpr uint32_t kLongestSessionRetryMs = 64000;

    // Transport.
    int OpenPortalPipe();
    int ClosePortalPipe();
    int SendMessageToPortal(std::u16string json);
    // The same for a body already in UTF-8.
    int SendBodyToPortal(const std::string& body);
    // The poll tick's reachability probe and the portal session rule: the first successful probe
    // after start-up or after a failed send begins a session (RefreshPortal), unless a failed
    // session's back-off is still running.
    void ProbePortal();

    // Messages.
    int SendDeviceMessage(const DeviceRecord& record, PortalMessageKind kind) override;
    int SendDeviceRefresh(std::vector<DeviceRecord*> records);
    int SendAppMessage(std::u16string appId, std::u16string name, std::u16string version,
                       std::u16string command, std::u16string argument,
                       PortalMessageKind kind) override;
    int SendDeviceInformation(const DeviceRecord& record, DriveNotificationKind kind,
                              std::u16string message) override;
    int DeleteNotification(std::u16string uuid) override;
    // The drive's model as the portal shows it (DriveAsShown, then RenderDeviceModel).
    std::u16string BuildDeviceModel(const DeviceRecord& record);
    // The model of the drive exactly as given.
    std::u16string RenderDeviceModel(const DeviceRecord& record);
    std::u16string BuildAppModel(std::u16string appId, std::u16string name, std::u16string version,
                                 std::u16string command, std::u16string argument);
    void RefreshPortal();

    // The installed-app scan (apps/installed_app_scan.h) over this client's app records.
    void ScanInstalledApps() { ::ScanInstalledApps(*this); }

    std::vector<std::unique_ptr<DeviceRecord>>& ReportedDevices() override {
        return reportedDevices;
    }
    std::array<AppRecord, kKnownAppCount>& ReportedApps() override { return apps; }

    std::u16string pipeName;
    bool pipeOpen = false;  // the pipe handle is held by the platform's pipe client
    std::vector<std::unique_ptr<DeviceRecord>> reportedDevices;
    int portalSessionActive = 0;
    std::array<AppRecord, kKnownAppCount> apps;
    // Set by a failure (a probe that cannot open the pipe, a send that cannot complete its exchange
    // or that the portal failed to process) and cleared when the next session begins. Sends are not
    // attempted meanwhile: the session's refresh reports everything again, and a stalled portal
    // holds the thread for one exchange at most.
    bool sendsHeld = false;
    uint64_t nextSessionAtMs = 0;
    uint32_t sessionRetryMs = kFirstSessionRetryMs;
    uint64_t sessionBeganAtMs = 0;

  private:
    std::string body_;  // the body being sent, its buffer kept from one message to the next

    void EndPortalSession();
    void EndPortalSessionAfterFailedSend();
    void BeginPortalSession();
};
