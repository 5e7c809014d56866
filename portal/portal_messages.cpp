// The operations of PortalClient that send the portal's documents (portal_documents.h renders
// them), with the volume questions answered by the installed platform's file system.
#include <string>

#include "apps/known_apps.h"
#include "common/application_log.h"
#include "common/text.h"
#include "devices/volume_probes.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "portal/portal_client.h"
#include "portal/portal_documents.h"

namespace {

using portal_documents::AppModel;
using portal_documents::DriveContext;

// The Zivi Zadoduv app's executable when it is reported with a path, else empty.
std::u16string_view ReportedUnlockAppPath(const std::array<AppRecord, kKnownAppCount>& apps) {
    const AppRecord& app = apps[kZiviZadoduvRow];
    return app.reported == 1 ? std::u16string_view(app.exePath) : std::u16string_view();
}

FileSystemVolumeQuestions PlatformVolumeQuestions() {
    return FileSystemVolumeQuestions(*platform::Get().files);
}

}  // namespace

std::u16string PortalClient::BuildDeviceModel(const DeviceRecord& record) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    return RenderDeviceModel(DriveAsShown(record, volumes));
}

std::u16string PortalClient::RenderDeviceModel(const DeviceRecord& record) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    std::string model;
    portal_documents::AppendDeviceModel(model, record, {volumes, ReportedUnlockAppPath(apps)});
    return text::FromUtf8(model);
}

std::u16string PortalClient::BuildAppModel(std::u16string appId, std::u16string name,
                                           std::u16string version, std::u16string command,
                                           std::u16string argument) {
    std::string model;
    portal_documents::AppendAppModel(model, {appId, name, version, command, argument});
    return text::FromUtf8(model);
}

int PortalClient::SendDeviceMessage(const DeviceRecord& record, PortalMessageKind kind) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    portal_documents::DeviceMessageBody(body_, record, kind,
                                        {volumes, ReportedUnlockAppPath(apps)});
    return SendBodyToPortal(body_);
}

int PortalClient::SendDeviceRefresh(std::vector<DeviceRecord*> records) {
    FileSystemVolumeQuestions volumes = PlatformVolumeQuestions();
    portal_documents::DeviceRefreshBody(body_, records, {volumes, ReportedUnlockAppPath(apps)});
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
                                            {volumes, ReportedUnlockAppPath(apps)});
    return SendBodyToPortal(body_);
}

int PortalClient::DeleteNotification(std::u16string uuid) {
    portal_documents::NotificationDeleteBody(body_, uuid);
    return SendBodyToPortal(body_);
}

void PortalClient::RefreshPortal() {
    ApplicationLog::Write(u"New Portal session - refresh Portal");
    reportedDevices.clear();
    SendDeviceRefresh({});
    for (size_t row = 0; row < kKnownAppCount; ++row) {
        SendAppMessage(std::u16string(kKnownApps[row].appId), u"", u"", u"", u"",
                       PortalMessageKind::AppDelete);
        apps[row] = AppRecord{};
    }
}
