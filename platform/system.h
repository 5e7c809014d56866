// Process and session services: the single-instance mutex, the user, well-known folders, COM on
// the user-interface thread, the session state and named events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using EventHandle = uintptr_t;  // 0 = none

class ISystem {
  public:
    virtual ~ISystem() = default;

    // CreateMutexW(initially owned) in the session's namespace; returns GetLastError() after the
    // call: 0 for the first instance, 183 (ERROR_ALREADY_EXISTS) when another agent holds it.
    virtual uint32_t CreateInstanceMutex(std::u16string_view name) = 0;
    virtual void ReleaseInstanceMutex() = 0;

    // GetUserNameW; nullopt when the call fails.
    virtual std::optional<std::u16string> LogonName() = 0;
    // SHGetFolderPathW(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE); "" when it fails.
    virtual std::u16string CommonAppDataFolder() = 0;
    // GetModuleFileNameW of the executable, Windows form; "" when it fails.
    virtual std::u16string ModuleFileName() = 0;

    // CoInitializeEx(apartment-threaded): an HRESULT. CoUninitialize.
    virtual int32_t InitializeCom() = 0;
    virtual void UninitializeCom() = 0;

    // WTSQuerySessionInformationW(WTSConnectState) for the process's own session; nullopt when
    // the query fails or returns no data. 0 = WTSActive.
    virtual std::optional<int32_t> SessionConnectState() = 0;

    // Windows start-up services with no counterpart elsewhere: the common control classes
    // (InitCommonControlsEx, all standard classes) and GDI+. Layers without them keep the defaults.
    virtual void InitCommonControls() {}
    virtual bool StartGraphics() { return true; }
    virtual void StopGraphics() {}

    // OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, not inheritable); 0 when it does not exist.
    virtual EventHandle OpenNamedEvent(std::u16string_view name) = 0;
    // WaitForSingleObject(handle, 0) == WAIT_OBJECT_0.
    virtual bool IsEventSignalled(EventHandle handle) = 0;
    virtual void CloseEvent(EventHandle handle) = 0;
};

}  // namespace platform
