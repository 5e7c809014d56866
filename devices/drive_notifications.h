// RAID, temperature and lock notifications, raised and withdrawn during the reconciliation.
#pragma once

#include "devices/device_record.h"
#include "devices/device_reporting.h"

// A drive seen for the first time (after its device.post, before its copy is stored).
void RaiseDriveNotifications(DeviceReporting& portal, const DeviceRecord& current);
// A drive already reported; updates the three condition flags of `reported`.
void UpdateDriveNotifications(DeviceReporting& portal, DeviceRecord& reported,
                              const DeviceRecord& current);
