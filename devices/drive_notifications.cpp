#include "devices/drive_notifications.h"

#include <string>

#include "common/locale_mgr_tmx.h"
#include "portal/portal_client.h"

namespace {

struct NotificationLabels {
    std::u16string kindName;
    std::u16string labelKey;
};

NotificationLabels LabelsOf(DriveNotificationKind kind) {
    switch (kind) {
        case DriveNotificationKind::RaidBad:
            return {u"RAIDBad", u"RAID_BAD_NOTIFICATION_lbl"};
        case DriveNotificationKind::TemperatureHot:
            return {u"TemperatureHot", u"TEMPERATURE_HOT_NOTIFICATION_lbl"};
        case DriveNotificationKind::DriveLocked:
            return {u"DriveLocked", u"DRIVE_LOCK_NOTIFICATION_lbl"};
    }
    return {};
}

void Raise(PortalClient& portal, const DeviceRecord& record, DriveNotificationKind kind) {
    const std::u16string text = LocaleMgrTmx::GetString(LabelsOf(kind).labelKey, record.name);
    portal.SendDeviceInformation(record, kind, text);
}

// The portal knows a notification by its uuid, so the same drive and kind always withdraw
// what was raised, across portal sessions too.
void Withdraw(PortalClient& portal, const DeviceRecord& record, DriveNotificationKind kind) {
    portal.DeleteNotification(record.deviceId + u"_" + LabelsOf(kind).kindName);
}

// Raises or withdraws `kind` when the reported flag differs from the current one, then records
// the current one.
void FollowCondition(PortalClient& portal, int32_t& reportedFlag, const DeviceRecord& current,
                     int32_t currentFlag, DriveNotificationKind kind) {
    if (reportedFlag == currentFlag) {
        return;
    }
    if (currentFlag == 1) {
        Raise(portal, current, kind);
    } else {
        Withdraw(portal, current, kind);
    }
    reportedFlag = currentFlag;
}

}  // namespace

void RaiseDriveNotifications(PortalClient& portal, const DeviceRecord& current) {
    if (current.raidBad == 1 && current.locked == 0) {
        Raise(portal, current, DriveNotificationKind::RaidBad);
    }
    if (current.temperatureHot == 1) {
        Raise(portal, current, DriveNotificationKind::TemperatureHot);
    }
    if (current.locked == 1) {
        Raise(portal, current, DriveNotificationKind::DriveLocked);
    }
}

void UpdateDriveNotifications(PortalClient& portal, DeviceRecord& reported,
                              const DeviceRecord& current) {
    // A locked drive reads as RAID-good; its RAID state is frozen until it is unlocked and then
    // compared with the state from before the lock.
    if (current.locked == 0) {
        FollowCondition(portal, reported.raidBad, current, current.raidBad,
                        DriveNotificationKind::RaidBad);
    }
    FollowCondition(portal, reported.temperatureHot, current, current.temperatureHot,
                    DriveNotificationKind::TemperatureHot);
    FollowCondition(portal, reported.locked, current, current.locked,
                    DriveNotificationKind::DriveLocked);
}
