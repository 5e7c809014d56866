// Holds each drive snapshot against the drives the portal was last told about: reports new
// drives, changed ones and departed ones, and keeps the notifications in step.
#pragma once

#include <vector>

#include "devices/device_record.h"
#include "devices/device_reporting.h"

class DeviceReconciler {
  public:
    // Tells `portal` what differs between `snapshot` and what it was told before, and remembers
    // what it told.
    void ReconcileDevices(DeviceReporting& portal, const std::vector<DeviceRecord>& snapshot);
    // A new portal session knows nothing yet: every attached drive is new again.
    void Forget() { reportedDevices_.clear(); }

    // The portal's picture of the drives, in the order they were first reported.
    const std::vector<DeviceRecord>& ReportedDevices() const { return reportedDevices_; }

  private:
    void ReportDepartedDrives(DeviceReporting& portal, const std::vector<DeviceRecord>& snapshot);

    std::vector<DeviceRecord> reportedDevices_;
};
