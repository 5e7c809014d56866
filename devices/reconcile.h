// Holds a fresh drive snapshot against what the portal was last told and reports the difference.
#pragma once

#include <vector>

#include "devices/device_record.h"

class PortalClient;

// The snapshot's records belong to the caller; the reconciliation copies what it keeps into
// portal.reportedDevices.
void ReconcileDevices(PortalClient& portal, std::vector<DeviceRecord*> snapshot);
