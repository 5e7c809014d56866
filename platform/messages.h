// The window messages and broadcast codes the agent handles, with their Windows values, so that
// the core and both platform layers speak the same numbers.
#pragma once

#include <cstdint>

namespace platform {

using WParam = uintptr_t;
using LParam = intptr_t;

inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmPowerBroadcast = 0x0218;
inline constexpr uint32_t kWmDeviceChange = 0x0219;

inline constexpr WParam kPbtApmSuspend = 4;
inline constexpr WParam kPbtApmStandby = 5;
inline constexpr WParam kPbtApmResumeSuspend = 7;
inline constexpr WParam kPbtApmPowerStatusChange = 10;
inline constexpr WParam kPbtApmResumeAutomatic = 18;

inline constexpr WParam kDbtDeviceArrival = 0x8000;
inline constexpr WParam kDbtDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDbtDevtypVolume = 2;
inline constexpr uint32_t kDbtDevtypDeviceInterface = 5;

// Layout of DEV_BROADCAST_HDR: a WM_DEVICECHANGE lParam points at one (possibly the head of a
// larger DEV_BROADCAST_VOLUME).
struct DeviceBroadcastHeader {
    uint32_t size;
    uint32_t deviceType;
    uint32_t reserved;
};

// Layout of DEV_BROADCAST_VOLUME.
struct DeviceBroadcastVolume {
    DeviceBroadcastHeader header;
    uint32_t unitMask;  // bit 0 = A:, bit 1 = B:, ...
    uint16_t flags;
};

}  // namespace platform
