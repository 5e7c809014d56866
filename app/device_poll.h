// Reading the drive service: its list of drives as a snapshot of DeviceRecords, in the order its
// enumerator gives them, with the members of a set folded into the set's record. The agent
// window's device poll hands the snapshot to the reconciliation.
#pragma once

#include <optional>
#include <vector>

#include "devices/device_record.h"

struct IDriveService;

// The drives of the accepted classes, each tried with its saved password first (possibly none);
// nullopt when GetDevices fails: the connection is lost.
std::optional<std::vector<DeviceRecord>> ReadDriveService(IDriveService& service);
