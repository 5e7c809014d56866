// The portal's documents as they go on the wire (UTF-8): an envelope naming the message kind and
// its priority around a context list of models (a drive, an app, an information item, a bare
// uuid). Rendering is a pure function of what a document shows and of the volume questions,
// passed in. Each *Body function replaces the content of `out`, which the caller reuses from one
// message to the next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "devices/device_record.h"
#include "devices/device_reporting.h"
#include "devices/volume_probes.h"
#include "portal/portal_message_kind.h"

namespace portal_documents {

// What a drive's model needs besides the record: the volume questions, and the executable of the
// Zivi Zadoduv app when it is reported with a path (else empty), which the unlock actions start.
struct DriveContext {
    VolumeQuestions& volumes;
    std::u16string_view unlockAppPath;
};

struct AppModel {
    std::u16string_view appId;
    std::u16string_view name;
    std::u16string_view version;
    std::u16string_view command;  // empty: the model has no open action
    std::u16string_view argument;
};

// The model of the drive exactly as given (see DriveAsShown).
void AppendDeviceModel(std::string& out, const DeviceRecord& record, const DriveContext& context);
void AppendAppModel(std::string& out, const AppModel& app);

void DeviceMessageBody(std::string& out, const DeviceRecord& record, PortalMessageKind kind,
                       const DriveContext& context);
// Every drive as its model shows it (DriveAsShown first).
void DeviceRefreshBody(std::string& out, const std::vector<DeviceRecord>& records,
                       const DriveContext& context);
void AppMessageBody(std::string& out, const AppModel& app, PortalMessageKind kind);
void DeviceInformationBody(std::string& out, const DeviceRecord& record, DriveNotificationKind kind,
                           std::u16string_view message, const DriveContext& context);
void NotificationDeleteBody(std::string& out, std::u16string_view uuid);

}  // namespace portal_documents
