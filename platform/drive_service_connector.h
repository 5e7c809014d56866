// Reaching the drive service: CoCreateInstance on Windows, the in-process stand-in on posix.
#pragma once

#include "hv_com.h"

struct IDriveService;

namespace platform {

class IDriveServiceConnector {
  public:
    virtual ~IDriveServiceConnector() = default;
    // CoCreateInstance(CLSID_HVDriveService, nullptr, CLSCTX_ALL, IID_IDriveService, service).
    virtual HRESULT CreateDriveService(IDriveService** service) = 0;
};

}  // namespace platform
