// What the reconciliation and the drive notifications need of whoever tells the portal about
// drives: the drives it was last told about, and the messages that change what it shows.
// PortalClient is the one the agent uses; the reconciliation never sees the transport.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/portal_message_kind.h"
#include "devices/device_record.h"

enum class DriveNotificationKind {
    RaidBad = 0,
    TemperatureHot = 1,
    DriveLocked = 2,
};

// The name by which the portal and the unlock app know a notification kind ("RAIDBad",
// "TemperatureHot", "DriveLocked").
std::u16string_view NotificationKindName(DriveNotificationKind kind);
// "<deviceId>_<kind name>": the portal knows a notification by this uuid, so the same drive and
// kind always withdraw what was raised, across portal sessions too.
std::u16string NotificationUuid(std::u16string_view deviceId, DriveNotificationKind kind);

class DeviceReporting {
  public:
    virtual ~DeviceReporting() = default;

    // Sends the drive's model as the drive is given (the reconciliation passes DriveAsShown).
    virtual int SendDeviceMessage(const DeviceRecord& record, PortalMessageKind kind) = 0;
    virtual int SendDeviceInformation(const DeviceRecord& record, DriveNotificationKind kind,
                                      std::u16string message) = 0;
    virtual int DeleteNotification(std::u16string uuid) = 0;
    // The portal's picture of the drives, in the order they were first reported.
    virtual std::vector<std::unique_ptr<DeviceRecord>>& ReportedDevices() = 0;
};
