// Holds a fresh drive snapshot against what the portal was last told and reports the difference.
#pragma once

#include <vector>

#include "devices/device_record.h"

#include "devices/device_reporting.h"

// The snapshot's records belong to the caller; the reconciliation copies what it keeps into
// portal.ReportedDevices().
void ReconcileDevices(DeviceReporting& portal, std::vector<DeviceRecord*> snapshot);
