// ISystem on Win32: the single-instance mutex, the user, shell folders, COM on the thread, the
// terminal-services session state, named events, common controls and GDI+.
#include <windows.h>
// windows.h first: the shell, control, graphics and session headers rely on its types.
#include <commctrl.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <wtsapi32.h>
// gdiplus.h after objidl.h, whose property types it uses.
#include <gdiplus.h>

#include <map>
#include <utility>
#include <vector>

#include "win32/scoped_handle.h"
#include "win32/wide_text.h"
#include "win32/win32_layer.h"

namespace win32_layer {
namespace {

constexpr DWORD kLogonNameCapacity = 32768;  // the largest name GetUserNameW can report
constexpr DWORD kAllStandardControlClasses = 0xFF;

class Win32System final : public platform::ISystem {
  public:
    ~Win32System() override { ReleaseInstanceMutex(); }

    uint32_t CreateInstanceMutex(std::u16string_view name) override {
        ReleaseInstanceMutex();
        ::SetLastError(ERROR_SUCCESS);
        HANDLE mutex = ::CreateMutexW(nullptr, TRUE, WideText(name).get());
        const DWORD error = ::GetLastError();
        instanceMutex_.Reset(mutex);
        return error;
    }

    // A second instance holds a handle to a mutex it does not own: ReleaseMutex then fails
    // without effect and only the handle is closed.
    void ReleaseInstanceMutex() override {
        if (instanceMutex_.IsOpen()) {
            ::ReleaseMutex(instanceMutex_.Get());
            instanceMutex_.Reset();
        }
    }

    std::optional<std::u16string> LogonName() override {
        std::vector<wchar_t> buffer(kLogonNameCapacity, L'\0');
        DWORD size = kLogonNameCapacity;
        if (!::GetUserNameW(buffer.data(), &size)) {
            return std::nullopt;
        }
        return FromWide(buffer.data());
    }

    std::u16string CommonAppDataFolder() override {
        wchar_t folder[MAX_PATH] = {};
        const HRESULT result = ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE,
                                                  nullptr, SHGFP_TYPE_CURRENT, folder);
        return SUCCEEDED(result) ? FromWide(folder) : std::u16string();
    }

    std::u16string ModuleFileName() override {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD size = static_cast<DWORD>(buffer.size());
            const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
            if (length == 0) {
                return {};
            }
            if (length < size) {
                return FromWide(buffer.data(), length);
            }
            buffer.resize(buffer.size() * 2);  // truncated: try again with more room
        }
    }

    int32_t InitializeCom() override { return ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    void UninitializeCom() override { ::CoUninitialize(); }

    std::optional<int32_t> SessionConnectState() override {
        DWORD session = 0;
        if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
            return std::nullopt;
        }
        LPWSTR data = nullptr;
        DWORD bytes = 0;
        if (!::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, WTSConnectState,
                                           &data, &bytes)) {
            return std::nullopt;
        }
        std::optional<int32_t> state;
        if (data != nullptr && bytes >= sizeof(WTS_CONNECTSTATE_CLASS)) {
            state = static_cast<int32_t>(*reinterpret_cast<WTS_CONNECTSTATE_CLASS*>(data));
        }
        ::WTSFreeMemory(data);
        return state;
    }

    void InitCommonControls() override {
        INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), kAllStandardControlClasses};
        ::InitCommonControlsEx(&classes);
    }

    // Version 1, no debug callback, background thread and external codecs not suppressed.
    bool StartGraphics() override {
        const Gdiplus::GdiplusStartupInput defaults;
        return Gdiplus::GdiplusStartup(&gdiplusToken_, &defaults, nullptr) == Gdiplus::Ok;
    }

    void StopGraphics() override {
        if (gdiplusToken_ != 0) {
            Gdiplus::GdiplusShutdown(gdiplusToken_);
            gdiplusToken_ = 0;
        }
    }

    // The handle is the event's own, kept open in openEvents_ until CloseEvent.
    platform::EventHandle OpenNamedEvent(std::u16string_view name) override {
        ScopedHandle event(
            ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, WideText(name).get()));
        if (!event.IsOpen()) {
            return 0;
        }
        const auto handle = reinterpret_cast<platform::EventHandle>(event.Get());
        openEvents_.insert_or_assign(handle, std::move(event));
        return handle;
    }

    bool IsEventSignalled(platform::EventHandle handle) override {
        return ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
    }

    void CloseEvent(platform::EventHandle handle) override { openEvents_.erase(handle); }

  private:
    ScopedHandle instanceMutex_;
    std::map<platform::EventHandle, ScopedHandle> openEvents_;
    ULONG_PTR gdiplusToken_ = 0;
};

}  // namespace

std::unique_ptr<platform::ISystem> MakeSystem() {
    return std::make_unique<Win32System>();
}

}  // namespace win32_layer
