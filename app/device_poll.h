// The device poll without the window: reads the drive service's list into a snapshot of
// DeviceRecords and hands it to the reconciliation. CHVVazozAdivuDlg::PollDevices runs it.
#pragma once

#include <functional>
#include <vector>

#include "devices/device_record.h"

struct IDriveService;

using SnapshotReceiver = std::function<void(std::vector<DeviceRecord*> snapshot)>;

// Asks `service` for its drives and calls `reconcile` once with the snapshot (possibly empty),
// whose records are destroyed when it returns. Returns false, without calling `reconcile`, when
// GetDevices fails: the connection is lost.
bool PollDriveService(IDriveService& service, const SnapshotReceiver& reconcile);
