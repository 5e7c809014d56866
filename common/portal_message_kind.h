// The message kinds the portal understands. The drive and app reporting of devices/ and apps/
// name them, and the portal client writes them into each message's envelope.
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
