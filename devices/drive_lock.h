// What a drive's lock means for the agent, in one place: a locked drive cannot report its RAID
// set's state and shows no volumes, and its RAID notification stays as it was until it is
// unlocked. The reader, the reconciliation, the notifications and the drive model ask here.
#pragma once

#include "devices/device_record.h"

namespace drive_lock {

// The RAID status is read only from a drive that is not locked; a locked drive reads as good.
inline bool RaidStatusReadable(const DeviceRecord& record) {
    return !record.locked;
}

// A new drive's RAID notification is raised only when the drive is not locked.
inline bool RaisesRaidBad(const DeviceRecord& current) {
    return current.raidBad && !current.locked;
}

// A known drive's RAID state is followed only while it is unlocked: a locked drive reads as
// RAID-good, so its RAID notification is frozen and compared again once it is unlocked.
inline bool FollowsRaidState(const DeviceRecord& current) {
    return !current.locked;
}

// A change of the lock alone is sent as a device.put.
inline bool LockChanged(const DeviceRecord& reported, const DeviceRecord& current) {
    return reported.locked != current.locked;
}

// The model lists a drive's volumes only while it is unlocked.
inline bool ShowsVolumes(const DeviceRecord& record) {
    return !record.locked;
}

// The model shows a drive as locked, and the unlock tool is looked for at the root of its first
// volume, only when the drive is locked and has volumes.
inline bool ShowsLocked(const DeviceRecord& record) {
    return record.locked && !record.volumes.empty();
}

// An unlocked drive whose only volume is its virtual CD is shown without volumes; a locked one
// keeps it (its unlock tool is looked for there).
inline bool MayHideCdVolume(const DeviceRecord& record) {
    return record.volumes.size() == 1 && !record.locked;
}

}  // namespace drive_lock
