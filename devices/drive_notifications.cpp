/*
 * Raises and withdraws drive notifications from the record's RAID, temperature and lock flags. A
 * new drive raises one notification for each condition that is set. A known drive compares each
 * flag with its reported copy, sends only the differences, and stores the new value in the copy.
 * Messages come from the translation table with the drive's name. A withdrawal uses the same uuid
 * as the raise, built from the deviceId and the kind name.
 */
#include "devices/drive_notifications.h"

#include <string>

#include "common/locale_mgr_tmx.h"
#include "devices/drive_lock.h"

namespace {

// The translation key of each kind's message.
std::u16string_view LabelKey(DriveNotificationKind kind) {
    switch (kind) {
        case DriveNotificationKind::RaidBad:
            return u"RAID_BAD_NOTIFICATION_lbl";
        case DriveNotificationKind::TemperatureHot:
            return u"TEMPERATURE_HOT_NOTIFICATION_lbl";
        case DriveNotificationKind::DriveLocked:
            return u"DRIVE_LOCK_NOTIFICATION_lbl";
    }
    // A value outside the enum gives an empty key.
    return {};
}

void Raise(DeviceReporting& portal, const DeviceRecord& record, DriveNotificationKind kind) {
    // The drive's name is passed to the translated text with the kind's key.
    const std::u16string text =
        LocaleMgrTmx::GetString(std::u16string(LabelKey(kind)), record.name);
    portal.RaiseNotification(record, kind, text);
}

void Withdraw(DeviceReporting& portal, const DeviceRecord& record, DriveNotificationKind kind) {
    // Withdrawal needs no message: the portal finds the notification by the uuid built when it was
    // raised.
    portal.WithdrawNotification(NotificationUuid(record.deviceId, kind));
}

// Raises or withdraws `kind` when the reported flag differs from the current one, then records
// the current one.
void FollowCondition(DeviceReporting& portal, bool& reportedFlag, const DeviceRecord& current,
                     bool currentFlag, DriveNotificationKind kind) {
    // An unchanged flag sends nothing, so a condition that persists is raised only once.
    if (reportedFlag == currentFlag) {
        return;
    }
    if (currentFlag) {
        Raise(portal, current, kind);
    } else {
        Withdraw(portal, current, kind);
    }
    // Stored only after the call, so the next poll compares against what the portal was last told.
    reportedFlag = currentFlag;
}

}  // namespace

std::u16string_view NotificationKindName(DriveNotificationKind kind) {
    switch (kind) {
        case DriveNotificationKind::RaidBad:
            return u"RAIDBad";
        case DriveNotificationKind::TemperatureHot:
            return u"TemperatureHot";
        case DriveNotificationKind::DriveLocked:
            return u"DriveLocked";
    }
    // A value outside the enum gives an empty name, and the uuid then ends in "_".
    return u"";
}

// For example, deviceId USB_A_B_123 and RaidBad give "USB_A_B_123_RAIDBad".
std::u16string NotificationUuid(std::u16string_view deviceId, DriveNotificationKind kind) {
    std::u16string uuid(deviceId);
    uuid.push_back(u'_');
    uuid.append(NotificationKindName(kind));
    return uuid;
}

void RaiseDriveNotifications(DeviceReporting& portal, const DeviceRecord& current) {
    // A locked drive with the RAID flag set raises no RAID notification, since its RAID state is
    // not read.
    if (drive_lock::RaisesRaidBad(current)) {
        Raise(portal, current, DriveNotificationKind::RaidBad);
    }
    if (current.temperatureHot) {
        Raise(portal, current, DriveNotificationKind::TemperatureHot);
    }
    if (current.locked) {
        Raise(portal, current, DriveNotificationKind::DriveLocked);
    }
}

void UpdateDriveNotifications(DeviceReporting& portal, DeviceRecord& reported,
                              const DeviceRecord& current) {
    // While locked, the reported RAID flag is kept: a reported bad RAID is not withdrawn until the
    // drive is unlocked and still reads good.
    if (drive_lock::FollowsRaidState(current)) {
        FollowCondition(portal, reported.raidBad, current, current.raidBad,
                        DriveNotificationKind::RaidBad);
    }
    FollowCondition(portal, reported.temperatureHot, current, current.temperatureHot,
                    DriveNotificationKind::TemperatureHot);
    // The lock is followed on every poll, so locking raises DriveLocked and unlocking withdraws
    // it.
    FollowCondition(portal, reported.locked, current, current.locked,
                    DriveNotificationKind::DriveLocked);
}
