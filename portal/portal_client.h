// The one object that talks to the portal: the pipe and the portal session. A member of the agent
// window; user-interface thread only. The reconciliation (devices/) and the app scan (apps/) tell
// it what happened through the reporting interfaces those layers declare; it turns each event
// into a document and sends it. What the portal was told is theirs to keep: a new portal session
// tells them to forget it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "apps/installed_app_scan.h"
#include "devices/device_record.h"
#include "devices/device_reporting.h"
#include "portal/portal_message_kind.h"

class PortalClient final : public DeviceReporting, public AppReporting {
  public:
    // `apps` is read for the unlock app's path in drive models and notifications; without it no
    // app counts as reported.
    explicit PortalClient(const AppReconciler* apps = nullptr);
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

    // DeviceReporting and AppReporting: each event as its message.
    void ReportDrive(const DeviceRecord& shown, DriveChange change) override;
    void RaiseNotification(const DeviceRecord& record, DriveNotificationKind kind,
                           std::u16string message) override;
    void WithdrawNotification(std::u16string uuid) override;
    void ReportApp(std::u16string appId, std::u16string name, std::u16string version,
                   std::u16string command, std::u16string argument, AppChange change) override;

    // Messages.
    int SendDeviceMessage(const DeviceRecord& record, PortalMessageKind kind);
    int SendDeviceRefresh(const std::vector<DeviceRecord>& records);
    int SendAppMessage(std::u16string appId, std::u16string name, std::u16string version,
                       std::u16string command, std::u16string argument, PortalMessageKind kind);
    int SendDeviceInformation(const DeviceRecord& record, DriveNotificationKind kind,
                              std::u16string message);
    int DeleteNotification(std::u16string uuid);
    // The drive's model as the portal shows it (DriveAsShown, then RenderDeviceModel).
    std::u16string BuildDeviceModel(const DeviceRecord& record);
    // The model of the drive exactly as given.
    std::u16string RenderDeviceModel(const DeviceRecord& record);
    std::u16string BuildAppModel(std::u16string appId, std::u16string name, std::u16string version,
                                 std::u16string command, std::u16string argument);
    // Tells the portal to forget the drives and apps, then `forgetReported`, so that everything
    // is reported again.
    void RefreshPortal();

    // Called by RefreshPortal: whoever keeps what the portal was told forgets it.
    std::function<void()> forgetReported;
    std::u16string pipeName;
    bool pipeOpen = false;  // the pipe handle is held by the platform's pipe client
    bool portalSessionActive = false;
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

    std::u16string_view UnlockAppPath() const;
    void EndPortalSession();
    void EndPortalSessionAfterFailedSend();
    void BeginPortalSession();

    const AppReconciler* apps_;
};
