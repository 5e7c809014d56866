// One drive as the agent saw it in one poll. The fields hold plain values; the portal's JSON
// escaping is applied only when a template is filled (portal/json_template.h).
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

struct VolumeRecord {
    std::u16string rootPath;  // the root folder ("E:\" for drive E)
    std::u16string volumeName;
    std::u16string capacity;
    std::u16string spaceAvailable;

    bool operator==(const VolumeRecord&) const = default;
};

struct DeviceRecord {
    // The reader keeps at most this many volumes of a drive, its set members' included.
    static constexpr size_t kMaxVolumes = 64;

    bool raidBad = false;
    bool temperatureHot = false;
    bool locked = false;
    bool passwordProtected = false;
    std::u16string type;
    std::u16string serial;
    std::u16string deviceId;
    std::u16string name;
    std::u16string firmware;
    std::u16string capacity;
    std::vector<VolumeRecord> volumes;

    // What the portal shows of a drive that can change while it stays attached: a difference in
    // these, or in the lock (which follows its notification, devices/drive_notifications.h), is
    // sent as a device.put, and these are what the reported copy then takes over. The name and
    // the password flag keep the values of the drive's first report.
    auto ShownFields() { return std::tie(firmware, capacity, volumes); }
    auto ShownFields() const { return std::tie(firmware, capacity, volumes); }

    bool operator==(const DeviceRecord&) const = default;
};
