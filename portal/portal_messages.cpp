// The portal's documents: an envelope naming the message kind and its priority around a context
// list of models (a drive, an app, an information item, a bare uuid), and the operations of
// PortalClient that send them.
#include <algorithm>
#include <string>

#include "apps/known_apps.h"
#include "common/application_log.h"
#include "common/text.h"
#include "devices/volume_probes.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "portal/json_template.h"
#include "portal/portal_client.h"
#include "portal/portal_templates.h"

namespace {

using json_template::Fill;
using json_template::FillTemplate;
using json_template::Insert;
namespace tpl = portal_templates;

constexpr std::u16string_view kTrue = u"true";
constexpr std::u16string_view kFalse = u"false";
constexpr std::u16string_view kPriorityHigh = u"1";
constexpr std::u16string_view kPriorityLow = u"3";

std::u16string_view KindName(PortalMessageKind kind) {
    switch (kind) {
        case PortalMessageKind::DevicePost:
            return u"device.post";
        case PortalMessageKind::DevicePut:
            return u"device.put";
        case PortalMessageKind::DeviceDelete:
            return u"device.delete";
        case PortalMessageKind::DeviceRefresh:
            return u"device.refresh";
        case PortalMessageKind::AppPost:
            return u"app.post";
        case PortalMessageKind::AppPut:
            return u"app.put";
        case PortalMessageKind::AppDelete:
            return u"app.delete";
        case PortalMessageKind::AppRefresh:
            return u"app.refresh";
        case PortalMessageKind::AppInformation:
            return u"app.information";
        case PortalMessageKind::DeviceInformation:
            return u"device.information";
        case PortalMessageKind::NotificationDelete:
            return u"notification.delete";
    }
    return u"";
}

std::u16string_view BoolText(bool value) {
    return value ? kTrue : kFalse;
}

std::u16string Envelope(std::u16string_view priority, PortalMessageKind kind,
                        std::u16string_view context) {
    std::u16string envelope = std::u16string(tpl::kEnvelopeHead) + std::u16string(tpl::kSourceId) +
                              std::u16string(tpl::kEnvelopeTail);
    return FillTemplate(envelope, {{u"%priority@", priority, Insert::Fragment},
                                   {u"%notificationType@", KindName(kind), Insert::Fragment},
                                   {u"%context@", context, Insert::Fragment}});
}

// The device template without its two volume members.
const std::u16string& DeviceTemplate() {
    static const std::u16string kTemplate = [] {
        std::u16string text(tpl::kDeviceModelTemplate);
        text::ReplaceAll(text, tpl::kDeviceReadOnlyMember, u"");
        text::ReplaceAll(text, tpl::kDeviceTimeMachineMember, u"");
        return text;
    }();
    return kTemplate;
}

std::u16string CommandAction(std::u16string_view command, std::u16string_view argument) {
    return FillTemplate(tpl::kCommandTemplate, {{u"%command@", command, Insert::Text},
                                                {u"%argument@", argument, Insert::Text}});
}

bool UnlockToolExists(const std::u16string& unlockPath) {
    return platform::Get().files->FileExists(unlockPath);
}

// The arguments an action passes to the unlock app: "-deviceId <id> -function <kind name>".
std::u16string UnlockArguments(const DeviceRecord& record, DriveNotificationKind kind) {
    return u"-deviceId " + record.deviceId + u" -function " +
           std::u16string(NotificationKindName(kind));
}

// The Zivi Zadoduv app's executable when it is reported with a path, else empty.
std::u16string ReportedUnlockAppPath(const std::array<AppRecord, kKnownAppCount>& apps) {
    const AppRecord& app = apps[kZiviZadoduvRow];
    return app.reported == 1 ? app.exePath : std::u16string();
}

bool ReadOnlyForModel(const std::u16string& rootPath) {
    return IsReadOnlyVolume(rootPath) || IsWriteProtectedByProbe(rootPath);
}

std::u16string VolumeModel(const VolumeRecord& volume) {
    std::u16string openLocation =
        FillTemplate(tpl::kOpenLocationTemplate, {{u"%url@", volume.rootPath, Insert::Text}});
    bool readOnly = ReadOnlyForModel(volume.rootPath);
    return FillTemplate(tpl::kVolumeTemplate,
                        {{u"%volumeName@", volume.volumeName, Insert::Text},
                         {u"%volumeCapacity@", volume.capacity, Insert::Number},
                         {u"%readOnly@", BoolText(readOnly), Insert::Fragment},
                         {u"%volumeSpaceAvailable@", volume.spaceAvailable, Insert::Number},
                         {u"%volumeOpenAction@", openLocation, Insert::Fragment},
                         {u"%hasTimeMachineBackup@", kFalse, Insert::Fragment}});
}

std::u16string VolumeList(const DeviceRecord& record) {
    std::u16string list;
    uint32_t count = std::min(record.volumeCount, DeviceRecord::kMaxVolumes);
    for (uint32_t i = 0; i < count && record.locked == 0; ++i) {
        const VolumeRecord& volume = record.volumes[i];
        if (volume.capacity == u"0")
            continue;
        if (!list.empty())
            list += tpl::kListSeparator;
        list += VolumeModel(volume);
    }
    return list;
}

// The open action of a locked drive: present only while the unlock tool is at the root of its
// first volume; it starts the Zivi Zadoduv app when that is installed with a known path, else the
// tool itself.
std::u16string LockedDeviceOpenAction(const DeviceRecord& record,
                                      const std::array<AppRecord, kKnownAppCount>& apps) {
    std::u16string unlockPath =
        record.volumes[0].rootPath + std::u16string(tpl::kUnlockToolFileName);
    if (!UnlockToolExists(unlockPath))
        return {};
    std::u16string argument =
        u"\"" + UnlockArguments(record, DriveNotificationKind::DriveLocked) + u"\"";
    std::u16string appPath = ReportedUnlockAppPath(apps);
    std::u16string command = CommandAction(appPath.empty() ? unlockPath : appPath, argument);
    return FillTemplate(tpl::kOpenActionMember, {{u"%openAction@", command, Insert::Fragment}});
}

// The program a notification's action starts: the Zivi Zadoduv app when reported with a path,
// else the unlock tool when it is there, else the app by its display name.
std::u16string NotificationCommand(const DeviceRecord& record,
                                   const std::array<AppRecord, kKnownAppCount>& apps) {
    std::u16string appPath = ReportedUnlockAppPath(apps);
    if (!appPath.empty())
        return appPath;
    if (record.locked == 1 && record.volumeCount > 0) {
        std::u16string unlockPath =
            record.volumes[0].rootPath + std::u16string(tpl::kUnlockToolFileName);
        if (UnlockToolExists(unlockPath))
            return unlockPath;
    }
    return std::u16string(kKnownApps[kZiviZadoduvRow].appName);
}

}  // namespace

std::u16string PortalClient::BuildDeviceModel(const DeviceRecord& record) {
    return RenderDeviceModel(DriveAsShown(record));
}

std::u16string PortalClient::RenderDeviceModel(const DeviceRecord& record) {
    bool hasVolumes = record.volumeCount > 0;
    std::u16string volumes = VolumeList(record);
    bool showLocked = hasVolumes && record.locked == 1;
    std::u16string openAction = showLocked ? LockedDeviceOpenAction(record, apps) : u"";
    return FillTemplate(
        DeviceTemplate(),
        {{u"%deviceId@", record.deviceId, Insert::Text},
         {u"%deviceSerial@", record.serial, Insert::Text},
         {u"%devicetype@", record.type, Insert::Text},
         {u"%deviceFirmware@", record.firmware, Insert::Text},
         {u"%deviceCapacity@", record.capacity, Insert::Number},
         {u"%deviceVolumes@", volumes, Insert::Fragment},
         {u"%deviceName@", record.name, Insert::Text},
         {u"%deviceLocked@", BoolText(showLocked), Insert::Fragment},
         {u"%devicepasswordprotected@", BoolText(record.passwordProtected == 1), Insert::Fragment},
         {u"%deviceOpenAction@", openAction, Insert::Fragment}});
}

std::u16string PortalClient::BuildAppModel(std::u16string appId, std::u16string name,
                                           std::u16string version, std::u16string command,
                                           std::u16string argument) {
    std::u16string openAction;
    if (!command.empty()) {
        std::u16string action = CommandAction(command, argument);
        openAction =
            FillTemplate(tpl::kOpenActionMember, {{u"%openAction@", action, Insert::Fragment}});
    }
    return FillTemplate(tpl::kAppModelTemplate,
                        {{u"%appId@", appId, Insert::Text},
                         {u"%appVersion@", version, Insert::Text},
                         {u"%appName@", name, Insert::Text},
                         {u"%appStatusMessage@", u"", Insert::Text},
                         {u"%appOpenAction@", openAction, Insert::Fragment}});
}

std::string PortalClient::DeviceMessageBody(const DeviceRecord& record, PortalMessageKind kind) {
    return text::ToUtf8(Envelope(kPriorityHigh, kind, RenderDeviceModel(record)));
}

std::string PortalClient::AppMessageBody(std::u16string appId, std::u16string name,
                                         std::u16string version, std::u16string command,
                                         std::u16string argument, PortalMessageKind kind) {
    std::u16string model = BuildAppModel(std::move(appId), std::move(name), std::move(version),
                                         std::move(command), std::move(argument));
    return text::ToUtf8(Envelope(kPriorityLow, kind, model));
}

int PortalClient::SendDeviceMessage(const DeviceRecord& record, PortalMessageKind kind) {
    return SendMessageToPortal(Envelope(kPriorityHigh, kind, RenderDeviceModel(record)));
}

int PortalClient::SendDeviceRefresh(std::vector<DeviceRecord*> records) {
    std::u16string context;
    for (DeviceRecord* record : records) {
        if (!context.empty())
            context += tpl::kListSeparator;
        context += BuildDeviceModel(*record);
    }
    return SendMessageToPortal(Envelope(kPriorityHigh, PortalMessageKind::DeviceRefresh, context));
}

int PortalClient::SendAppMessage(std::u16string appId, std::u16string name, std::u16string version,
                                 std::u16string command, std::u16string argument,
                                 PortalMessageKind kind) {
    std::u16string model = BuildAppModel(std::move(appId), std::move(name), std::move(version),
                                         std::move(command), std::move(argument));
    return SendMessageToPortal(Envelope(kPriorityLow, kind, model));
}

int PortalClient::SendDeviceInformation(const DeviceRecord& record, DriveNotificationKind kind,
                                        std::u16string message) {
    std::u16string action;
    if (kind != DriveNotificationKind::TemperatureHot) {
        std::u16string command =
            CommandAction(NotificationCommand(record, apps), UnlockArguments(record, kind));
        action = FillTemplate(tpl::kActionMember, {{u"%action@", command, Insert::Fragment}});
    }
    std::u16string uuid = NotificationUuid(record.deviceId, kind);
    std::u16string model =
        FillTemplate(tpl::kInformationModelTemplate,
                     {{u"%uuid@", uuid, Insert::Text},
                      {u"%ownerIdFieldName@", tpl::kOwnerIdFieldName, Insert::Fragment},
                      {u"%ownerId@", record.deviceId, Insert::Text},
                      {u"%message@", message, Insert::Text},
                      {u"%action@", action, Insert::Fragment}});
    return SendMessageToPortal(
        Envelope(kPriorityHigh, PortalMessageKind::DeviceInformation, model));
}

int PortalClient::DeleteNotification(std::u16string uuid) {
    std::u16string model = FillTemplate(tpl::kUuidModelTemplate, {{u"%uuid@", uuid, Insert::Text}});
    return SendMessageToPortal(
        Envelope(kPriorityLow, PortalMessageKind::NotificationDelete, model));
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
