// drive-service-sim for Windows: the drive service stand-in as an out-of-process COM server.
//
//   drive-service-sim --machine <root>               serve the description <root>\machine.json
//   drive-service-sim --machine <root> /RegServer    register the class (LocalServer32, with the
//                                                    same --machine) and the type library beside
//                                                    the executable; /UnregServer undoes it
//
// <root> may also come from HV_MACHINE_ROOT. While serving, the description is re-read every
// 100 ms: the service objects follow it as the posix stand-in does (docs/host-machine.md), and the
// stop event "Global\COM.HVN.HVDriveServiceStopEvent" exists while the state is not "absent" and is
// signalled while it is "stopping". Prints "ready" once the class is registered with COM.
//
// End it with WM_QUIT posted to its main thread (PostThreadMessageW) or Ctrl+C: it then revokes
// its class object. Under Wine a server ended with TerminateProcess stays in the running-class
// table, and later clients that reach it fail until the wineserver restarts.
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "com/com_guards.h"
#include "com/com_object.h"
#include "com/drive_service.h"
#include "hv_com.h"
#include "machine/drive_service_sim.h"
#include "machine/machine.h"
#include "win32/scoped_handle.h"

namespace {

constexpr wchar_t kStopEventName[] = L"Global\\COM.HVN.HVDriveServiceStopEvent";
constexpr UINT kRefreshIntervalMs = 100;

DWORD mainThreadId = 0;

BOOL WINAPI OnConsoleControl(DWORD) {
    ::PostThreadMessageW(mainThreadId, WM_QUIT, 0, 0);
    return TRUE;
}

class ClassFactory final : public IClassFactory {
  public:
    explicit ClassFactory(hv_machine::DriveServiceSim& sim) : sim_(sim) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        return AnswerQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IClassFactory, this}});
    }
    // The factory lives as long as the server.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        ComRef<IDriveService> service;
        HRESULT hr = sim_.CreateDriveService(service.Out());
        if (FAILED(hr))
            return hr;
        return service->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    hv_machine::DriveServiceSim& sim_;
};

// The stop event as the description's state says.
class StopEvent {
  public:
    void Follow(hv_machine::StopEventState state) {
        if (state == hv_machine::StopEventState::Absent) {
            handle_.Reset();
            return;
        }
        if (!handle_.IsOpen())
            handle_.Reset(::CreateEventW(nullptr, TRUE, FALSE, kStopEventName));
        if (!handle_.IsOpen())
            return;
        if (state == hv_machine::StopEventState::Stopping)
            ::SetEvent(handle_.Get());
        else
            ::ResetEvent(handle_.Get());
    }

  private:
    win32_layer::ScopedHandle handle_;
};

struct Options {
    std::wstring machineRoot;
    bool registerServer = false;
    bool unregisterServer = false;
};

Options ParseOptions(int argc, wchar_t** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--machine" && i + 1 < argc) {
            options.machineRoot = argv[++i];
        } else if (arg == L"/RegServer" || arg == L"-RegServer") {
            options.registerServer = true;
        } else if (arg == L"/UnregServer" || arg == L"-UnregServer") {
            options.unregisterServer = true;
        }  // -Embedding and anything else: serve
    }
    if (options.machineRoot.empty()) {
        const wchar_t* fromEnvironment = _wgetenv(L"HV_MACHINE_ROOT");
        if (fromEnvironment != nullptr)
            options.machineRoot = fromEnvironment;
    }
    return options;
}

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(32768);
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::wstring TypeLibraryPath() {
    std::wstring path = ModulePath();
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"HVDriveService.tlb";
}

std::wstring ClassKey() {
    wchar_t clsid[64];
    ::StringFromGUID2(CLSID_HVDriveService, clsid, 64);
    return std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
}

bool SetString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, value.c_str(),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

int RegisterServer(const Options& options) {
    ComRef<ITypeLib> library;
    HRESULT hr = ::LoadTypeLibEx(TypeLibraryPath().c_str(), REGKIND_REGISTER, library.Out());
    if (FAILED(hr)) {
        std::fprintf(stderr, "drive-service-sim: type library not registered (0x%08lx)\n",
                     static_cast<unsigned long>(hr));
        return 1;
    }
    library.Reset();
    std::wstring command = L"\"" + ModulePath() + L"\" --machine \"" + options.machineRoot + L"\"";
    bool ok = SetString(ClassKey(), nullptr, L"HVDriveService") &&
              SetString(ClassKey() + L"\\LocalServer32", nullptr, command);
    if (!ok)
        std::fputs("drive-service-sim: class not registered\n", stderr);
    return ok ? 0 : 1;
}

int UnregisterServer() {
    ::UnRegisterTypeLib(LIBID_HVDriveServiceLib, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, ClassKey().c_str());
    return 0;
}

int Serve(const Options& options) {
    hv_machine::Machine machine{std::filesystem::path(options.machineRoot)};
    // This process is the service: a service that starts knows no unlocks of an earlier run.
    hv_machine::ForgetUnlocks(machine);
    hv_machine::DriveServiceSim sim(machine);
    ClassFactory factory(sim);
    DWORD cookie = 0;
    HRESULT hr = ::CoRegisterClassObject(CLSID_HVDriveService, &factory, CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
        std::fprintf(stderr, "drive-service-sim: class object not registered (0x%08lx)\n",
                     static_cast<unsigned long>(hr));
        return 1;
    }
    // Like a real service, announce the stop event only once objects can be created.
    StopEvent stopEvent;
    stopEvent.Follow(hv_machine::DriveServiceStopEventState(machine));
    std::puts("ready");
    std::fflush(stdout);

    mainThreadId = ::GetCurrentThreadId();
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    ::SetTimer(nullptr, 0, kRefreshIntervalMs, nullptr);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == nullptr) {
            machine.Refresh();  // fires event 1 to the subscribers when the drives changed
            stopEvent.Follow(hv_machine::DriveServiceStopEventState(machine));
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::CoRevokeClassObject(cookie);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options = ParseOptions(argc, argv);
    if (options.unregisterServer)
        return UnregisterServer();
    if (options.machineRoot.empty()) {
        std::fputs("usage: drive-service-sim --machine <root> [/RegServer | /UnregServer]\n",
                   stderr);
        return 2;
    }
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    int result = options.registerServer ? RegisterServer(options) : Serve(options);
    ::CoUninitialize();
    return result;
}
