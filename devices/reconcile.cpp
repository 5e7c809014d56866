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
// positions in the list; the views point into its records, which the list holds in place while
// the index is in use (it has room for every drive of the snapshot).
class ReportedIndex {
  public:
    explicit ReportedIndex(const std::vector<DeviceRecord>& reported) {
        for (size_t i = 0; i < reported.size(); ++i)
            Add(reported[i].deviceId, i);
    }
    const size_t* Find(std::u16string_view deviceId) const {
        auto found = byId_.find(deviceId);
        return found == byId_.end() ? nullptr : &found->second;
    }
    void Add(std::u16string_view deviceId, size_t position) { byId_.emplace(deviceId, position); }

  private:
    std::unordered_map<std::u16string_view, size_t> byId_;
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

void DeviceReconciler::ReconcileDevices(DeviceReporting& portal,
                                        const std::vector<DeviceRecord>& snapshot) {
    reportedDevices_.reserve(reportedDevices_.size() + snapshot.size());
    ReportedIndex index(reportedDevices_);
    for (const DeviceRecord& current : snapshot) {
        if (const size_t* position = index.Find(current.deviceId)) {
            DeviceRecord& reported = reportedDevices_[*position];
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
        reportedDevices_.push_back(std::move(shown));
        index.Add(reportedDevices_.back().deviceId, reportedDevices_.size() - 1);
    }
    ReportDepartedDrives(portal, snapshot);
}

void DeviceReconciler::ReportDepartedDrives(DeviceReporting& portal,
                                            const std::vector<DeviceRecord>& snapshot) {
    const std::unordered_set<std::u16string_view> present = SnapshotIds(snapshot);
    size_t i = 0;
    while (i < reportedDevices_.size()) {
        if (present.count(reportedDevices_[i].deviceId) != 0) {
            ++i;
            continue;
        }
        portal.ReportDrive(DriveAsShown(reportedDevices_[i]), DriveChange::Gone);
        reportedDevices_.erase(reportedDevices_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}
