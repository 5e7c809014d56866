// The fixed JSON templates of the portal's documents (ASCII). A placeholder is "%name@"; the
// renderers in portal_documents.cpp fill them (json_template.h).
#pragma once

#include <string_view>

namespace portal_templates {

// One fixed name by which the portal knows this agent.
inline constexpr std::string_view kSourceId = "com.hvn.vazozadivu";

// The envelope is split around the source id: the head opens the "sourceId" string and the tail
// closes it, so the id goes between them rather than through a placeholder.
inline constexpr std::string_view kEnvelopeHead = R"json({ "sourceId": ")json";
// %context@ sits inside square brackets, so it takes the model documents already joined with
// kListSeparator.
inline constexpr std::string_view kEnvelopeTail =
    R"json(","priority": %priority@,"notification": { "type": "com.hvn.portal.%notificationType@","context": [%context@]}})json";

// %deviceOpenAction@ follows the last member with no comma, so it takes either nothing or a member
// that brings its own leading comma, such as kOpenActionMember.
inline constexpr std::string_view kDeviceModelTemplate =
    R"json({"model": { "_class": "com.hvn.portal.model.Device","deviceId": "%deviceId@","serial": "%deviceSerial@","type": "%devicetype@","firmware": "%deviceFirmware@","capacity": %deviceCapacity@,"volumes": [%deviceVolumes@],"name": "%deviceName@","readOnly": "%readOnly@","hasTimeMachineBackup": "%hasTimeMachineBackup@","isLocked": %deviceLocked@,"hasPassword": %devicepasswordprotected@%deviceOpenAction@}})json";
// The device template carries two volume members that the device model never keeps.
inline constexpr std::string_view kDeviceReadOnlyMember = R"json(,"readOnly": "%readOnly@")json";
inline constexpr std::string_view kDeviceTimeMachineMember =
    R"json(,"hasTimeMachineBackup": "%hasTimeMachineBackup@")json";

// %volumeOpenAction@ is not quoted, so it takes a JSON value such as an action object.
inline constexpr std::string_view kVolumeTemplate =
    R"json({ "volumeName": "%volumeName@", "readOnly": "%readOnly@","capacity": %volumeCapacity@,"spaceAvailable": %volumeSpaceAvailable@,"hasTimeMachineBackup": "%hasTimeMachineBackup@","openAction": %volumeOpenAction@})json";
inline constexpr std::string_view kAppModelTemplate =
    R"json({"model": { "_class": "com.hvn.portal.model.App","appId": "%appId@","version": "%appVersion@","name": "%appName@","statusMessage": "%appStatusMessage@"%appOpenAction@}})json";
// The member name itself is a placeholder, filled with kOwnerIdFieldName.
inline constexpr std::string_view kInformationModelTemplate =
    R"json({"model": { "_class": "com.hvn.portal.model.Information","uuid": "%uuid@","%ownerIdFieldName@": "%ownerId@","message": "%message@"%action@}})json";
inline constexpr std::string_view kUuidModelTemplate = R"json({"model": {"uuid": "%uuid@"}})json";
inline constexpr std::string_view kOpenLocationTemplate =
    R"json({ "_class": "com.hvn.smb.action.OpenLocation","url": "%url@"})json";
// The command's value carries escaped quotes of its own, so the JSON string holds the command
// wrapped in double quotes.
inline constexpr std::string_view kCommandTemplate =
    R"json({ "_class": "com.hvn.smb.action.Command","command": "\"%command@\"","argument": "%argument@"})json";
inline constexpr std::string_view kOpenActionMember = R"json(,"openAction": %openAction@)json";
inline constexpr std::string_view kActionMember = R"json(,"action": %action@)json";

inline constexpr std::string_view kListSeparator = ",";
inline constexpr std::string_view kOwnerIdFieldName = "ownerDeviceId";
// A UTF-16 file name, unlike the ASCII templates around it.
inline constexpr std::u16string_view kUnlockToolFileName = u"HV Unlocker.exe";

}  // namespace portal_templates
