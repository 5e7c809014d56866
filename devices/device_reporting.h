// What the reconciliation and the drive notifications tell whoever tells the portal about drives:
// a drive appeared, changed or went, and a notification is raised or withdrawn. PortalClient is
// the one the agent uses; it turns each into a document and sends it. What was reported is kept
// by the reconciliation (devices/reconcile.h), never by the one it tells.
#pragma once

#include <string>
#include <string_view>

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

enum class DriveChange {
    Appeared,  // device.post
    Changed,   // device.put
    Gone,      // device.delete
};

class DeviceReporting {
  public:
    virtual ~DeviceReporting() = default;

    // The drive as its model shows it (the reconciliation passes DriveAsShown, or for a drive that
    // went, the copy it kept).
    virtual void ReportDrive(const DeviceRecord& shown, DriveChange change) = 0;
    virtual void RaiseNotification(const DeviceRecord& record, DriveNotificationKind kind,
                                   std::u16string message) = 0;
    virtual void WithdrawNotification(std::u16string uuid) = 0;
};
