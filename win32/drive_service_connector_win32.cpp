// win32 layer: IDriveServiceConnector over CoCreateInstance.
#include "win32/drive_service_connector_win32.h"

#include <objbase.h>

#include "com/drive_service.h"

namespace win32_layer {
namespace {

class Win32DriveServiceConnector final : public platform::IDriveServiceConnector {
  public:
    HRESULT CreateDriveService(IDriveService** service) override {
        // A null out-pointer is refused before COM is touched; otherwise *service is cleared so
        // that a failed creation leaves it null.
        if (service == nullptr)
            return E_POINTER;
        *service = nullptr;
        // The HRESULT of CoCreateInstance is returned unchanged.
        return ::CoCreateInstance(CLSID_HVDriveService, nullptr, CLSCTX_ALL, IID_IDriveService,
                                  reinterpret_cast<void**>(service));
    }
};

}  // namespace

std::unique_ptr<platform::IDriveServiceConnector> MakeDriveServiceConnector() {
    return std::make_unique<Win32DriveServiceConnector>();
}

}  // namespace win32_layer
