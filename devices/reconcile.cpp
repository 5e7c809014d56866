// Holds each drive snapshot against the drives the portal was last told about: posts new
// drives, puts changed ones, deletes departed ones, and keeps the notifications in step.
#include "devices/reconcile.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "devices/drive_notifications.h"
#include "devices/volume_probes.h"

namespace {

uint32_t UsedVolumes(const DeviceRecord& record) {
    return std::min(record.volumeCount, DeviceRecord::kMaxVolumes);
}

// The reported drives by deviceId, built once per reconciliation so that a poll costs time in
// proportion to its drives rather than to their square. Where the list holds a deviceId twice,
// the first entry is the one found, as a search from the list's start finds it. The views point
// into the records, whose deviceIds never change while they are listed.
class ReportedIndex {
  public:
    explicit ReportedIndex(DeviceReporting& portal) {
        for (auto& reported : portal.ReportedDevices())
            Add(*reported);
    }
    DeviceRecord* Find(const std::u16string& deviceId) const {
        auto found = byId_.find(deviceId);
        return found == byId_.end() ? nullptr : found->second;
    }
    void Add(DeviceRecord& reported) { byId_.emplace(reported.deviceId, &reported); }

  private:
    std::unordered_map<std::u16string_view, DeviceRecord*> byId_;
};

std::unordered_set<std::u16string_view> SnapshotIds(const std::vector<DeviceRecord*>& snapshot) {
    std::unordered_set<std::u16string_view> ids;
    for (const DeviceRecord* record : snapshot)
        ids.insert(record->deviceId);
    return ids;
}

bool SameVolume(const VolumeRecord& a, const VolumeRecord& b) {
    return a.volumeName == b.volumeName && a.capacity == b.capacity &&
           a.spaceAvailable == b.spaceAvailable && a.rootPath == b.rootPath;
}

// Only what the portal shows and can change counts; the name and the password flag do not.
bool HasChanged(const DeviceRecord& reported, const DeviceRecord& current) {
    if (reported.firmware != current.firmware || reported.capacity != current.capacity ||
        reported.volumeCount != current.volumeCount || reported.locked != current.locked)
        return true;
    for (uint32_t i = 0; i < UsedVolumes(current); ++i) {
        if (!SameVolume(reported.volumes[i], current.volumes[i]))
            return true;
    }
    return false;
}

void CopyVolumes(DeviceRecord& to, const DeviceRecord& from) {
    to.volumeCount = UsedVolumes(from);
    std::copy_n(from.volumes.begin(), to.volumeCount, to.volumes.begin());
}

std::unique_ptr<DeviceRecord> ReportedCopy(const DeviceRecord& current) {
    auto copy = std::make_unique<DeviceRecord>();
    copy->raidBad = current.raidBad;
    copy->temperatureHot = current.temperatureHot;
    copy->locked = current.locked;
    copy->passwordProtected = current.passwordProtected;
    copy->type = current.type;
    copy->serial = current.serial;
    copy->deviceId = current.deviceId;
    copy->name = current.name;
    copy->firmware = current.firmware;
    copy->capacity = current.capacity;
    CopyVolumes(*copy, current);
    return copy;
}

// The lock flag is left to the notification step, which raises or withdraws the lock notice.
void UpdateReported(DeviceRecord& reported, const DeviceRecord& current) {
    reported.firmware = current.firmware;
    reported.capacity = current.capacity;
    CopyVolumes(reported, current);
}

void ReportNewDrive(DeviceReporting& portal, ReportedIndex& index, const DeviceRecord& current) {
    DeviceRecord shown = DriveAsShown(current);
    portal.SendDeviceMessage(shown, PortalMessageKind::DevicePost);
    RaiseDriveNotifications(portal, shown);
    portal.ReportedDevices().push_back(ReportedCopy(shown));
    index.Add(*portal.ReportedDevices().back());
}

void ReportKnownDrive(DeviceReporting& portal, DeviceRecord& reported,
                      const DeviceRecord& current) {
    if (HasChanged(reported, current)) {
        DeviceRecord shown = DriveAsShown(current);
        portal.SendDeviceMessage(shown, PortalMessageKind::DevicePut);
        UpdateReported(reported, shown);
    }
    UpdateDriveNotifications(portal, reported, current);
}

void ReportDepartedDrives(DeviceReporting& portal, const std::vector<DeviceRecord*>& snapshot) {
    const std::unordered_set<std::u16string_view> present = SnapshotIds(snapshot);
    auto& reported = portal.ReportedDevices();
    size_t i = 0;
    while (i < reported.size()) {
        if (present.count(reported[i]->deviceId) != 0) {
            ++i;
            continue;
        }
        portal.SendDeviceMessage(DriveAsShown(*reported[i]), PortalMessageKind::DeviceDelete);
        reported.erase(reported.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace

void ReconcileDevices(DeviceReporting& portal, std::vector<DeviceRecord*> snapshot) {
    ReportedIndex index(portal);
    for (DeviceRecord* current : snapshot) {
        DeviceRecord* reported = index.Find(current->deviceId);
        if (reported == nullptr) {
            ReportNewDrive(portal, index, *current);
        } else {
            ReportKnownDrive(portal, *reported, *current);
        }
    }
    ReportDepartedDrives(portal, snapshot);
}
