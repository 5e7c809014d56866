// The fixed JSON templates of the portal's documents. A placeholder is "%name@"; the builders in
// portal_messages.cpp fill them (json_template.h).
#pragma once

#include <string_view>

namespace portal_templates {

// One fixed name by which the portal knows this agent.
inline constexpr std::u16string_view kSourceId = u"com.hvn.vazozadivu";

inline constexpr std::u16string_view kEnvelopeHead = uR"json({ "sourceId": ")json";
inline constexpr std::u16string_view kEnvelopeTail =
    uR"json(","priority": %priority@,"notification": { "type": "com.hvn.portal.%notificationType@","context": [%context@]}})json";

inline constexpr std::u16string_view kDeviceModelTemplate =
    uR"json({"model": { "_class": "com.hvn.portal.model.Device","deviceId": "%deviceId@","serial": "%deviceSerial@","type": "%devicetype@","firmware": "%deviceFirmware@","capacity": %deviceCapacity@,"volumes": [%deviceVolumes@],"name": "%deviceName@","readOnly": "%readOnly@","hasTimeMachineBackup": "%hasTimeMachineBackup@","isLocked": %deviceLocked@,"hasPassword": %devicepasswordprotected@%deviceOpenAction@}})json";
// The device template carries two volume members that the device model never keeps.
inline constexpr std::u16string_view kDeviceReadOnlyMember =
    uR"json(,"readOnly": "%readOnly@")json";
inline constexpr std::u16string_view kDeviceTimeMachineMember =
    uR"json(,"hasTimeMachineBackup": "%hasTimeMachineBackup@")json";

inline constexpr std::u16string_view kVolumeTemplate =
    uR"json({ "volumeName": "%volumeName@", "readOnly": "%readOnly@","capacity": %volumeCapacity@,"spaceAvailable": %volumeSpaceAvailable@,"hasTimeMachineBackup": "%hasTimeMachineBackup@","openAction": %volumeOpenAction@})json";
inline constexpr std::u16string_view kAppModelTemplate =
    uR"json({"model": { "_class": "com.hvn.portal.model.App","appId": "%appId@","version": "%appVersion@","name": "%appName@","statusMessage": "%appStatusMessage@"%appOpenAction@}})json";
inline constexpr std::u16string_view kInformationModelTemplate =
    uR"json({"model": { "_class": "com.hvn.portal.model.Information","uuid": "%uuid@","%ownerIdFieldName@": "%ownerId@","message": "%message@"%action@}})json";
inline constexpr std::u16string_view kUuidModelTemplate =
    uR"json({"model": {"uuid": "%uuid@"}})json";
inline constexpr std::u16string_view kOpenLocationTemplate =
    uR"json({ "_class": "com.hvn.smb.action.OpenLocation","url": "%url@"})json";
inline constexpr std::u16string_view kCommandTemplate =
    uR"json({ "_class": "com.hvn.smb.action.Command","command": "\"%command@\"","argument": "%argument@"})json";
inline constexpr std::u16string_view kOpenActionMember = uR"json(,"openAction": %openAction@)json";
inline constexpr std::u16string_view kActionMember = uR"json(,"action": %action@)json";

inline constexpr std::u16string_view kListSeparator = u",";
inline constexpr std::u16string_view kOwnerIdFieldName = u"ownerDeviceId";
inline constexpr std::u16string_view kUnlockToolFileName = u"HV Unlocker.exe";

}  // namespace portal_templates
