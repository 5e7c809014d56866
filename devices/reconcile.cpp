// Holds each drive snapshot against the drives the portal was last told about: posts new
// drives, puts changed ones, deletes departed ones, and keeps the notifications in step.
#include "devices/reconcile.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "devices/drive_lock.h"
#include "devices/drive_notifications.h"
#include "devices/volume_probes.h"

namespace {

// The reported drives by deviceId, built once per reconciliation so that a poll costs time in
// proportion to its drives rather than to their square. Where the list holds a deviceId twice,
// the first entry is the one found, as a search from the list's start finds it. Entries are
// positions in the list, which only grows while the index is in use.
class ReportedIndex {
  public:
    explicit ReportedIndex(const std::vector<DeviceRecord>& reported) {
        for (size_t i = 0; i < reported.size(); ++i)
            byId_.emplace(reported[i].deviceId, i);
    }
    const size_t* Find(const std::u16string& deviceId) const {
        auto found = byId_.find(deviceId);
        return found == byId_.end() ? nullptr : &found->second;
    }
    void Add(std::u16string deviceId, size_t position) {
        byId_.emplace(std::move(deviceId), position);
    }

  private:
    std::unordered_map<std::u16string, size_t> byId_;
};

std::unordered_set<std::u16string_view> SnapshotIds(const std::vector<DeviceRecord>& snapshot) {
    std::unordered_set<std::u16string_view> ids;
    for (const DeviceRecord& record : snapshot)
        ids.insert(record.deviceId);
    return ids;
}

// Only what the portal shows and can change counts; the name and the password flag do not.
bool HasChanged(const DeviceRecord& reported, const DeviceRecord& current) {
    return reported.ShownFields() != current.ShownFields() ||
           drive_lock::LockChanged(reported, current);
}

}  // namespace

void DeviceReconciler::Reconcile(DeviceReporting& portal,
                                 const std::vector<DeviceRecord>& snapshot) {
    ReportedIndex index(reported_);
    for (const DeviceRecord& current : snapshot) {
        if (const size_t* position = index.Find(current.deviceId)) {
            DeviceRecord& reported = reported_[*position];
            if (HasChanged(reported, current)) {
                DeviceRecord shown = DriveAsShown(current);
                portal.ReportDrive(shown, DriveChange::Changed);
                // The lock is left to the notification step, which raises or withdraws its notice.
                reported.ShownFields() = shown.ShownFields();
            }
            UpdateDriveNotifications(portal, reported, current);
            continue;
        }
        DeviceRecord shown = DriveAsShown(current);
        portal.ReportDrive(shown, DriveChange::Appeared);
        RaiseDriveNotifications(portal, shown);
        index.Add(shown.deviceId, reported_.size());
        reported_.push_back(std::move(shown));
    }
    ReportDepartedDrives(portal, snapshot);
}

void DeviceReconciler::ReportDepartedDrives(DeviceReporting& portal,
                                            const std::vector<DeviceRecord>& snapshot) {
    const std::unordered_set<std::u16string_view> present = SnapshotIds(snapshot);
    size_t i = 0;
    while (i < reported_.size()) {
        if (present.count(reported_[i].deviceId) != 0) {
            ++i;
            continue;
        }
        portal.ReportDrive(DriveAsShown(reported_[i]), DriveChange::Gone);
        reported_.erase(reported_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}
