// The operations of PortalClient that send the portal's documents (portal_documents.h renders
// them), with the volume questions answered by the installed platform's file system.
#include <string>

#include "apps/known_apps.h"
#include "base/text.h"
#include "common/application_log.h"
#include "devices/volume_probes.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "portal/portal_client.h"
#include "portal/portal_documents.h"

namespace {

using portal_documents::AppModel;
using portal_documents::DriveContext;

// The returned object wraps whatever file system is installed in the platform at the time of the
// call; each message makes its own.
FileSystemVolumeQuestions PlatformVolumeQuestions() {
    return FileSystemVolumeQuestions(*platform::Get().files);
}

}  // namespace

std::u16string PortalClient::BuildDeviceModel(const DeviceRecord& record) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    // Applies DriveAsShown and then renders, while RenderDeviceModel renders the record exactly as
    // given.
    return RenderDeviceModel(DriveAsShown(record, volumes));
}

std::u16string PortalClient::RenderDeviceModel(const DeviceRecord& record) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    std::string model;
    // The DriveContext refers to the local volumes and is used only during this call; the UTF-8
    // model is converted to UTF-16 for the caller.
    portal_documents::AppendDeviceModel(model, record, {volumes, UnlockAppPath()});
    return text::FromUtf8(model);
}

std::u16string PortalClient::BuildAppModel(std::u16string appId, std::u16string name,
                                           std::u16string version, std::u16string command,
                                           std::u16string argument) {
    std::string model;
    // AppModel holds views into the parameters, which live until the call returns.
    portal_documents::AppendAppModel(model, {appId, name, version, command, argument});
    return text::FromUtf8(model);
}

int PortalClient::SendDeviceMessage(const DeviceRecord& record, PortalMessageKind kind) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    // body_ is reused: DeviceMessageBody replaces its content, so the buffer keeps its capacity
    // and no earlier document is left in it.
    portal_documents::DeviceMessageBody(body_, record, kind, {volumes, UnlockAppPath()});
    return SendBodyToPortal(body_);
}

int PortalClient::SendDeviceRefresh(const std::vector<DeviceRecord>& records) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    portal_documents::DeviceRefreshBody(body_, records, {volumes, UnlockAppPath()});
    return SendBodyToPortal(body_);
}

int PortalClient::SendAppMessage(std::u16string appId, std::u16string name, std::u16string version,
                                 std::u16string command, std::u16string argument,
                                 PortalMessageKind kind) {
    portal_documents::AppMessageBody(body_, {appId, name, version, command, argument}, kind);
    return SendBodyToPortal(body_);
}

int PortalClient::SendDeviceInformation(const DeviceRecord& record, DriveNotificationKind kind,
                                        std::u16string message) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    portal_documents::DeviceInformationBody(body_, record, kind, message,
                                            {volumes, UnlockAppPath()});
    return SendBodyToPortal(body_);
}

int PortalClient::DeleteNotification(std::u16string uuid) {
    portal_documents::NotificationDeleteBody(body_, uuid);
    return SendBodyToPortal(body_);
}

void PortalClient::RefreshPortal() {
    // The order matters: the reporting layers forget first, then the portal is told to drop the
    // drives and the known apps, so that everything is reported again afterwards.
    ApplicationLog::Write(u"New Portal session - refresh Portal");
    // When no forgetter is set, nothing is forgotten locally.
    if (forgetReported)
        forgetReported();
    // An empty refresh sends an empty drive list; if any send here fails, sends are held, and the
    // rest return 0 without being attempted.
    SendDeviceRefresh({});
    for (const KnownApp& app : kKnownApps) {
        // Each known app is deleted by its id alone, with the other fields empty.
        SendAppMessage(std::u16string(app.appId), u"", u"", u"", u"", PortalMessageKind::AppDelete);
    }
}

std::u16string_view PortalClient::UnlockAppPath() const {
    // Without an AppReconciler this is an empty view, so unlock actions fall back to the tool or
    // the app's display name.
    return apps_ != nullptr ? apps_->UnlockAppPath() : std::u16string_view();
}

void PortalClient::ReportDrive(const DeviceRecord& shown, DriveChange change) {
    // There is no default case, so a change value outside these three sends nothing.
    switch (change) {
        case DriveChange::Appeared:
            SendDeviceMessage(shown, PortalMessageKind::DevicePost);
            break;
        case DriveChange::Changed:
            SendDeviceMessage(shown, PortalMessageKind::DevicePut);
            break;
        case DriveChange::Gone:
            SendDeviceMessage(shown, PortalMessageKind::DeviceDelete);
            break;
    }
}

void PortalClient::RaiseNotification(const DeviceRecord& record, DriveNotificationKind kind,
                                     std::u16string message) {
    SendDeviceInformation(record, kind, std::move(message));
}

void PortalClient::WithdrawNotification(std::u16string uuid) {
    DeleteNotification(std::move(uuid));
}

void PortalClient::ReportApp(std::u16string appId, std::u16string name, std::u16string version,
                             std::u16string command, std::u16string argument, AppChange change) {
    // Any change other than Installed is sent as a deletion.
    PortalMessageKind kind =
        change == AppChange::Installed ? PortalMessageKind::AppPost : PortalMessageKind::AppDelete;
    SendAppMessage(std::move(appId), std::move(name), std::move(version), std::move(command),
                   std::move(argument), kind);
}
