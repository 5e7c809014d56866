// win32 layer: reaching the drive service through COM.
#pragma once

#include <memory>

#include "platform/drive_service_connector.h"

namespace win32_layer {

// CoCreateInstance(CLSID_HVDriveService, no aggregation, CLSCTX_ALL, IID_IDriveService) on the
// calling thread, which must have initialised COM.
std::unique_ptr<platform::IDriveServiceConnector> MakeDriveServiceConnector();

}  // namespace win32_layer
