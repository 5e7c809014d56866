// The message kinds the portal understands; the portal client writes them into each message's
// envelope. The drive and app reporting say what happened (DriveChange, AppChange), and the
// portal client picks the kind.
#pragma once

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
