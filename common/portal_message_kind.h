// Message kinds the portal understands, and the drive notification kinds.
#pragma once

#include <string_view>

enum class PortalMessageKind {
    DevicePost = 0,
    DevicePut = 1,
    DeviceDelete = 2,
    DeviceRefresh = 3,
    AppPost = 4,
    AppPut = 5,
    AppDelete = 6,
    AppRefresh = 7,
    AppInformation = 8,
    DeviceInformation = 9,
    NotificationDelete = 10,
};

enum class DriveNotificationKind {
    RaidBad = 0,
    TemperatureHot = 1,
    DriveLocked = 2,
};
