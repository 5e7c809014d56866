// One drive as the agent saw it in one poll. The fields hold plain values; the portal's JSON
// escaping is applied only when a template is filled (portal/json_template.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct VolumeRecord {
    std::u16string rootPath;  // the root folder ("E:\" for drive E)
    std::u16string volumeName;
    std::u16string capacity;
    std::u16string spaceAvailable;
};

struct DeviceRecord {
    static constexpr uint32_t kMaxVolumes = 64;

    int32_t raidBad = 0;
    int32_t temperatureHot = 0;
    int32_t locked = 0;
    int32_t passwordProtected = 0;
    std::u16string type;
    std::u16string serial;
    std::u16string deviceId;
    std::u16string name;
    std::u16string firmware;
    std::u16string capacity;
    uint32_t volumeCount = 0;
    std::array<VolumeRecord, kMaxVolumes> volumes;
};
