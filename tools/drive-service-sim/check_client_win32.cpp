// drive-service-sim-check: drives the Windows drive service stand-in end to end, as the agent
// would reach it, and exits 0 when everything held.
//
//   drive-service-sim-check <path of drive-service-sim.exe> <machine root>
//
// It writes <root>\machine.json, registers and starts the server, and checks: the stop event
// appears; CoCreateInstance gives a service whose list shows the described drive; a change of the
// drives reaches a subscribed sink as event 1; "stopping" signals the stop event; a new instance
// number makes the old objects fail with RPC_E_DISCONNECTED. The server is ended on every path.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "hv_com.h"
#include "platform/win32/drive_service_connector_win32.h"
#include "service/drive_service.h"
#include "service/drive_service_event_handler.h"

namespace {

constexpr wchar_t kStopEventName[] = L"Global\\COM.HVN.HVDriveServiceStopEvent";
constexpr auto kDeadline = std::chrono::seconds(20);

std::wstring machineFile;

void Describe(const char* state, int instance, const char* drives) {
    std::ofstream out(std::filesystem::path(machineFile), std::ios::binary | std::ios::trunc);
    out << "{\"driveService\": {\"state\": \"" << state << "\", \"instance\": " << instance
        << ", \"drives\": [" << drives << "]}}";
}

// Pumps messages (incoming COM calls) until `done` or the deadline.
bool WaitFor(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return done();
}

bool StopEventIs(bool wantSignalled) {
    HANDLE event = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kStopEventName);
    if (event == nullptr)
        return false;
    bool signalled = ::WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    ::CloseHandle(event);
    return signalled == wantSignalled;
}

bool Check(bool condition, const char* what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    return condition;
}

struct Started {
    HANDLE process = nullptr;
    DWORD threadId = 0;
};

Started Start(const std::wstring& command, bool wait) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = command;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return {};
    }
    ::CloseHandle(process.hThread);
    if (wait)
        ::WaitForSingleObject(process.hProcess, 30000);
    return {process.hProcess, process.dwThreadId};
}

std::wstring FirstSerial(IDriveService* service) {
    IDriveCollection* collection = nullptr;
    if (FAILED(service->GetDevices(&collection)))
        return L"<GetDevices failed>";
    std::wstring serial = L"<none>";
    IUnknown* object = nullptr;
    IEnumVARIANT* enumerator = nullptr;
    if (SUCCEEDED(collection->GetEnumerator(&object)) &&
        SUCCEEDED(
            object->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator)))) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        IDrive* drive = nullptr;
        if (enumerator->Next(1, &item, &fetched) == S_OK && item.vt == VT_DISPATCH &&
            SUCCEEDED(
                item.pdispVal->QueryInterface(IID_IDrive, reinterpret_cast<void**>(&drive)))) {
            BSTR text = nullptr;
            if (SUCCEEDED(drive->GetSerialNumber(&text)))
                serial.assign(text, SysStringLen(text));
            SysFreeString(text);
            drive->Release();
        }
        VariantClear(&item);
        enumerator->Release();
    }
    if (object != nullptr)
        object->Release();
    collection->Release();
    return serial;
}

bool RunChecks() {
    bool ok = true;
    ok &= Check(WaitFor([] { return StopEventIs(false); }), "stop event exists, not signalled");

    auto connector = win32_layer::MakeDriveServiceConnector();
    IDriveService* service = nullptr;
    HRESULT created = connector->CreateDriveService(&service);
    if (!Check(SUCCEEDED(created) && service != nullptr, "CoCreateInstance")) {
        std::printf("  CoCreateInstance: 0x%08lx\n", static_cast<unsigned long>(created));
        return false;
    }
    ok &= Check(FirstSerial(service) == L"SN1", "the described drive is listed");

    auto* sink = new CHVDriveServiceEventHandler(service);
    ok &= Check(sink->IsSubscribed(), "the sink subscribed");
    sink->devicesChanged = 0;
    Describe("running", 1, "{\"serial\": \"SN1\"}, {\"serial\": \"SN2\"}");
    ok &= Check(WaitFor([&] { return sink->devicesChanged == 1; }), "event 1 after a change");

    Describe("stopping", 1, "{\"serial\": \"SN1\"}");
    ok &= Check(WaitFor([] { return StopEventIs(true); }), "stop event signalled while stopping");

    Describe("running", 2, "{\"serial\": \"SN3\"}");
    LONG status = 0;
    ok &= Check(WaitFor([&] { return service->QueryStatus(&status) == RPC_E_DISCONNECTED; }),
                "old objects disconnected after a restart");
    sink->Disconnect();
    sink->Release();
    service->Release();

    IDriveService* fresh = nullptr;
    ok &= Check(SUCCEEDED(connector->CreateDriveService(&fresh)) && fresh != nullptr &&
                    FirstSerial(fresh) == L"SN3",
                "the new instance lists the new drives");
    if (fresh != nullptr)
        fresh->Release();
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: drive-service-sim-check <drive-service-sim.exe> <machine root>\n",
                   stderr);
        return 2;
    }
    std::wstring server = argv[1];
    std::wstring root = argv[2];
    std::filesystem::create_directories(std::filesystem::path(root));
    machineFile = (std::filesystem::path(root) / "machine.json").wstring();
    Describe("running", 1, "{\"serial\": \"SN1\"}");

    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    std::wstring quotedServer = L"\"" + server + L"\"";
    std::wstring quotedRoot = L" --machine \"" + root + L"\"";
    Started registration = Start(quotedServer + quotedRoot + L" /RegServer", true);
    DWORD registered = 1;
    if (registration.process != nullptr) {
        ::GetExitCodeProcess(registration.process, &registered);
        ::CloseHandle(registration.process);
    }
    bool ok = Check(registered == 0, "server registered");
    Started running = ok ? Start(quotedServer + quotedRoot, false) : Started{};
    ok = ok && Check(running.process != nullptr, "server started") && RunChecks();
    if (running.process != nullptr) {
        // A polite end lets the server revoke its class object; force it only if it hangs.
        ::PostThreadMessageW(running.threadId, WM_QUIT, 0, 0);
        if (::WaitForSingleObject(running.process, 10000) != WAIT_OBJECT_0) {
            ::TerminateProcess(running.process, 1);
            ::WaitForSingleObject(running.process, 10000);
        }
        ::CloseHandle(running.process);
    }
    ::CoUninitialize();
    std::puts(ok ? "all checks passed" : "some checks FAILED");
    return ok ? 0 : 1;
}
