// Questions about a volume that the device model needs: is it the drive's virtual CD, is it
// read-only. Each takes a volume's rootPath ("E:\") and looks only at its drive letter. They ask
// the system each time, so they run when a model is rendered, never when a record is built.
#pragma once

#include <string>

#include "devices/device_record.h"

bool IsCdRomVolume(std::u16string rootPath);
// The file system flags the volume read-only.
bool IsReadOnlyVolume(std::u16string rootPath);
// Creating a new hidden file at the volume's root is refused with access denied.
bool IsWriteProtectedByProbe(std::u16string rootPath);

// The drive as its model shows it: an unlocked drive whose only volume is its virtual CD is shown
// without volumes. Asks the CD question of such a drive; called right before its model is
// rendered, and the reconciliation keeps the drive in this form.
DeviceRecord DriveAsShown(const DeviceRecord& record);
