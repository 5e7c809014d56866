/*
 * Renders each portal document into a caller's UTF-8 buffer in one pass. Envelope clears the
 * buffer, writes the fixed head and source id, then fills the tail template. A lambda writes the
 * tail's context placeholder by appending the models. Models nest the same way: a volume list sits
 * inside a drive model, and a command action sits inside an open-action or action member, each
 * filled by AppendFilled at its placeholder. Drive models ask the DriveContext's VolumeQuestions
 * about read-only state and whether the unlock tool is there, and its unlock app path chooses what
 * the actions start.
 */
#include "portal/portal_documents.h"

#include <algorithm>

#include "apps/known_apps.h"
#include "devices/drive_lock.h"
#include "portal/json_template.h"
#include "portal/portal_templates.h"

namespace portal_documents {

namespace {

using json_template::AppendFilled;
using json_template::Fragment;
using json_template::Nested;
using json_template::NestedWriter;
using json_template::Number;
using json_template::Text;
namespace tpl = portal_templates;

// These literals go in as Fragments, unquoted and unescaped, so each must stay valid JSON on its
// own.
constexpr std::string_view kTrue = "true";
constexpr std::string_view kFalse = "false";
// Priorities are bare JSON numbers: drive messages, refreshes and information items use 1, while
// app messages and notification deletions use 3.
constexpr std::string_view kPriorityHigh = "1";
constexpr std::string_view kPriorityLow = "3";

// Maps each kind to the notificationType written into the envelope; a value outside these cases
// falls through to an empty name.
std::string_view KindName(PortalMessageKind kind) {
    switch (kind) {
        case PortalMessageKind::DevicePost:
            return "device.post";
        case PortalMessageKind::DevicePut:
            return "device.put";
        case PortalMessageKind::DeviceDelete:
            return "device.delete";
        case PortalMessageKind::DeviceRefresh:
            return "device.refresh";
        case PortalMessageKind::AppPost:
            return "app.post";
        case PortalMessageKind::AppPut:
            return "app.put";
        case PortalMessageKind::AppDelete:
            return "app.delete";
        case PortalMessageKind::AppRefresh:
            return "app.refresh";
        case PortalMessageKind::AppInformation:
            return "app.information";
        case PortalMessageKind::DeviceInformation:
            return "device.information";
        case PortalMessageKind::NotificationDelete:
            return "notification.delete";
    }
    return "";
}

std::string_view BoolText(bool value) {
    return value ? kTrue : kFalse;
}

// Replaces `out` with the envelope around the context list that `context` writes.
void Envelope(std::string& out, std::string_view priority, PortalMessageKind kind,
              NestedWriter context) {
    // Clearing first lets the caller reuse one buffer: the new document replaces the previous one
    // but keeps its capacity.
    out.clear();
    out += tpl::kEnvelopeHead;
    out += tpl::kSourceId;
    // The context writer runs inside this call, at the %context@ slot, so the models are appended
    // straight into out after the priority and kind.
    AppendFilled(out, tpl::kEnvelopeTail,
                 {Fragment("%priority@", priority), Fragment("%notificationType@", KindName(kind)),
                  Nested("%context@", context)});
}

// The device template without its two volume members.
std::string_view DeviceTemplate() {
    // Built once on first use as a function-local static, by erasing each of the two volume
    // members from a copy of the template; the returned view points into this string and stays
    // valid for the program's life.
    static const std::string kTemplate = [] {
        std::string text(tpl::kDeviceModelTemplate);
        for (std::string_view member : {tpl::kDeviceReadOnlyMember, tpl::kDeviceTimeMachineMember})
            text.erase(text.find(member), member.size());
        return text;
    }();
    return kTemplate;
}

void AppendCommandAction(std::string& out, std::u16string_view command,
                         std::u16string_view argument) {
    AppendFilled(out, tpl::kCommandTemplate,
                 {Text("%command@", command), Text("%argument@", argument)});
}

// A member holding a command action: `memberTemplate` is the open-action or action member.
void AppendCommandMember(std::string& out, std::string_view memberTemplate,
                         std::string_view placeholder, std::u16string_view command,
                         std::u16string_view argument) {
    // The lambda is a temporary that lives until AppendFilled returns, which NestedWriter needs
    // because it only refers to the callable.
    AppendFilled(out, memberTemplate, {Nested(placeholder, [&](std::string& action) {
                     AppendCommandAction(action, command, argument);
                 })});
}

// The arguments an action passes to the unlock app: "-deviceId <id> -function <kind name>".
std::u16string UnlockArguments(const DeviceRecord& record, DriveNotificationKind kind) {
    // For device id D1 this gives "-deviceId D1 -function " followed by the kind's name.
    return u"-deviceId " + record.deviceId + u" -function " +
           std::u16string(NotificationKindName(kind));
}

std::u16string UnlockToolPath(const DeviceRecord& record) {
    // Only the first volume's root path is used, whatever other volumes the drive has.
    return record.volumes[0].rootPath + std::u16string(tpl::kUnlockToolFileName);
}

void AppendVolumeModel(std::string& out, const VolumeRecord& volume, VolumeQuestions& volumes) {
    // Read-only state is asked of the volume questions at render time, not read from the record;
    // hasTimeMachineBackup below is always false.
    const bool readOnly = volumes.IsReadOnly(volume.rootPath);
    AppendFilled(
        out, tpl::kVolumeTemplate,
        {Text("%volumeName@", volume.volumeName), Number("%volumeCapacity@", volume.capacity),
         Fragment("%readOnly@", BoolText(readOnly)),
         Number("%volumeSpaceAvailable@", volume.spaceAvailable),
         Nested("%volumeOpenAction@",
                [&](std::string& action) {
                    // The volume's open action points at its root path, escaped as text.
                    AppendFilled(action, tpl::kOpenLocationTemplate,
                                 {Text("%url@", volume.rootPath)});
                }),
         Fragment("%hasTimeMachineBackup@", kFalse)});
}

// The volumes a model lists: none of a locked drive, and none that reports 0 bytes.
void AppendVolumeList(std::string& out, const DeviceRecord& record, VolumeQuestions& volumes) {
    // A drive whose volumes are not shown gets an empty list: the placeholder is filled with
    // nothing.
    if (!drive_lock::ShowsVolumes(record))
        return;
    bool first = true;
    for (const VolumeRecord& volume : record.volumes) {
        // The capacity is compared as text, so only a value of exactly "0" is skipped.
        if (volume.capacity == u"0")
            continue;
        // first records whether a model was written yet, so skipped volumes never leave a leading
        // or doubled separator; capacities "0", "500", "200" give model(500), separator,
        // model(200).
        if (!first)
            out += tpl::kListSeparator;
        first = false;
        AppendVolumeModel(out, volume, volumes);
    }
}

// The open action of a locked drive: present only while the unlock tool is at the root of its
// first volume; it starts the Zivi Zadoduv app when that is installed with a known path, else the
// tool itself.
void AppendLockedDeviceOpenAction(std::string& out, const DeviceRecord& record,
                                  const DriveContext& context) {
    const std::u16string toolPath = UnlockToolPath(record);
    // Without the tool there is no open action at all: the member is left out.
    if (!context.volumes.UnlockToolExists(toolPath))
        return;
    // The whole argument string is wrapped in quotes and always names the DriveLocked kind; Text
    // later escapes these quotes inside the JSON string.
    const std::u16string argument =
        u"\"" + UnlockArguments(record, DriveNotificationKind::DriveLocked) + u"\"";
    // An empty unlock app path falls back to the tool at the drive's root.
    AppendCommandMember(out, tpl::kOpenActionMember, "%openAction@",
                        context.unlockAppPath.empty() ? toolPath : context.unlockAppPath, argument);
}

// The program a notification's action starts: the Zivi Zadoduv app when reported with a path,
// else the unlock tool when it is there, else the app by its display name.
std::u16string NotificationCommand(const DeviceRecord& record, const DriveContext& context) {
    // A reported app path wins, even for a drive that does not show as locked.
    if (!context.unlockAppPath.empty())
        return std::u16string(context.unlockAppPath);
    // The tool is offered only while the drive shows as locked and the tool file is present.
    if (drive_lock::ShowsLocked(record)) {
        std::u16string toolPath = UnlockToolPath(record);
        if (context.volumes.UnlockToolExists(toolPath))
            return toolPath;
    }
    // As a last resort, the known app's display name is taken from its row in kKnownApps.
    return std::u16string(kKnownApps[kZiviZadoduvRow].appName);
}

}  // namespace

void AppendDeviceModel(std::string& out, const DeviceRecord& record, const DriveContext& context) {
    // Computed once, and used both for the deviceLocked member and to decide whether there is an
    // open action.
    const bool showLocked = drive_lock::ShowsLocked(record);
    AppendFilled(
        out, DeviceTemplate(),
        {Text("%deviceId@", record.deviceId), Text("%deviceSerial@", record.serial),
         Text("%devicetype@", record.type), Text("%deviceFirmware@", record.firmware),
         Number("%deviceCapacity@", record.capacity),
         Nested("%deviceVolumes@",
                [&](std::string& list) { AppendVolumeList(list, record, context.volumes); }),
         Text("%deviceName@", record.name), Fragment("%deviceLocked@", BoolText(showLocked)),
         Fragment("%devicepasswordprotected@", BoolText(record.passwordProtected)),
         Nested("%deviceOpenAction@", [&](std::string& action) {
             // A drive that does not show as locked gets no open action; the placeholder is filled
             // with nothing.
             if (showLocked)
                 AppendLockedDeviceOpenAction(action, record, context);
         })});
}

void AppendAppModel(std::string& out, const AppModel& app) {
    AppendFilled(
        out, tpl::kAppModelTemplate,
        {Text("%appId@", app.appId), Text("%appVersion@", app.version), Text("%appName@", app.name),
         Text("%appStatusMessage@", u""), Nested("%appOpenAction@", [&](std::string& action) {
             // Without a command the app model has no open action member; its status message is
             // always empty.
             if (!app.command.empty())
                 AppendCommandMember(action, tpl::kOpenActionMember, "%openAction@", app.command,
                                     app.argument);
         })});
}

void DeviceMessageBody(std::string& out, const DeviceRecord& record, PortalMessageKind kind,
                       const DriveContext& context) {
    // The record is rendered as given; a caller that needs the shown form applies DriveAsShown
    // first.
    Envelope(out, kPriorityHigh, kind,
             [&](std::string& list) { AppendDeviceModel(list, record, context); });
}

void DeviceRefreshBody(std::string& out, const std::vector<DeviceRecord>& records,
                       const DriveContext& context) {
    Envelope(out, kPriorityHigh, PortalMessageKind::DeviceRefresh, [&](std::string& list) {
        for (size_t i = 0; i < records.size(); ++i) {
            if (i > 0)
                list += tpl::kListSeparator;
            // Unlike DeviceMessageBody, each record goes through DriveAsShown here; an empty
            // records list gives an empty context list.
            AppendDeviceModel(list, DriveAsShown(records[i], context.volumes), context);
        }
    });
}

void AppMessageBody(std::string& out, const AppModel& app, PortalMessageKind kind) {
    Envelope(out, kPriorityLow, kind, [&](std::string& list) { AppendAppModel(list, app); });
}

void DeviceInformationBody(std::string& out, const DeviceRecord& record, DriveNotificationKind kind,
                           std::u16string_view message, const DriveContext& context) {
    // A TemperatureHot item carries no action, so its command and arguments stay empty and are
    // never looked up.
    const bool hasAction = kind != DriveNotificationKind::TemperatureHot;
    const std::u16string command = hasAction ? NotificationCommand(record, context) : u"";
    const std::u16string arguments = hasAction ? UnlockArguments(record, kind) : u"";
    // The uuid is derived from the drive's id and the kind, and the drive's id is also written as
    // the owner id.
    const std::u16string uuid = NotificationUuid(record.deviceId, kind);
    Envelope(out, kPriorityHigh, PortalMessageKind::DeviceInformation, [&](std::string& list) {
        AppendFilled(list, tpl::kInformationModelTemplate,
                     {Text("%uuid@", uuid), Fragment("%ownerIdFieldName@", tpl::kOwnerIdFieldName),
                      Text("%ownerId@", record.deviceId), Text("%message@", message),
                      Nested("%action@", [&](std::string& action) {
                          if (hasAction)
                              AppendCommandMember(action, tpl::kActionMember, "%action@", command,
                                                  arguments);
                      })});
    });
}

void NotificationDeleteBody(std::string& out, std::u16string_view uuid) {
    // A low-priority envelope whose context list holds one bare uuid model.
    Envelope(out, kPriorityLow, PortalMessageKind::NotificationDelete, [&](std::string& list) {
        AppendFilled(list, tpl::kUuidModelTemplate, {Text("%uuid@", uuid)});
    });
}

}  // namespace portal_documents
