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

#include "com/com_guards.h"
#include "com/drive_service.h"
#include "hv_com.h"
#include "service/drive_service_event_handler.h"
#include "win32/drive_service_connector_win32.h"
#include "win32/scoped_handle.h"

namespace {

using win32_layer::ScopedHandle;

constexpr wchar_t kStopEventName[] = L"Global\\COM.HVN.HVDriveServiceStopEvent";
// The bound on each WaitFor poll.
constexpr auto kDeadline = std::chrono::seconds(20);

// wmain sets this once, before the first Describe writes to it.
std::wstring machineFile;

// Rewrites machine.json in full each time. The drives text is pasted into the array unchanged, so
// it must already be JSON; Describe("running", 2, "{\"serial\": \"SN3\"}") writes {"driveService":
// {"state": "running", "instance": 2, "drives": [{"serial": "SN3"}]}}.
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
        // Calls into the sink arrive as messages on this apartment thread, so without this
        // dispatch loop devicesChanged could never change. The wait with no handles only sleeps up
        // to 20 ms or until input arrives.
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&message);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    // One last look after the deadline, so a condition met during the final sleep still counts.
    return done();
}

// An event that cannot be opened counts as false in both directions, so WaitFor keeps polling
// until the server has created it. The zero timeout tests the state without blocking.
bool StopEventIs(bool wantSignalled) {
    const ScopedHandle event(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kStopEventName));
    if (!event.IsOpen())
        return false;
    bool signalled = ::WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0;
    return signalled == wantSignalled;
}

// Prints every check's result and returns it, so callers can fold results with &= and still run
// the later checks.
bool Check(bool condition, const char* what) {
    std::printf("%s: %s\n", condition ? "ok" : "FAILED", what);
    return condition;
}

struct Started {
    ScopedHandle process;
    DWORD threadId = 0;
};

// CreateProcessW may write into its command-line buffer, hence the mutable copy. On failure the
// result's process handle is closed, which callers test with IsOpen. The thread handle is closed
// at once, while the thread id is kept for PostThreadMessageW. The wait is capped at 30 s; if it
// lapses, the exit code read later is STILL_ACTIVE, which is nonzero.
Started Start(const std::wstring& command, bool wait) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = command;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return {};
    }
    const ScopedHandle thread(process.hThread);
    if (wait)
        ::WaitForSingleObject(process.hProcess, 30000);
    return {ScopedHandle(process.hProcess), process.dwThreadId};
}

// Returns a placeholder in angle brackets on any failure, so the comparison with a real serial
// simply fails. Only the first enumerated item is examined, and it must be a dispatch pointer that
// supports IDrive.
std::wstring FirstSerial(IDriveService* service) {
    ComRef<IDriveCollection> collection;
    if (FAILED(service->GetDevices(collection.Out())))
        return L"<GetDevices failed>";
    std::wstring serial = L"<none>";
    ComRef<IUnknown> object;
    ComRef<IEnumVARIANT> enumerator;
    if (SUCCEEDED(collection->GetEnumerator(object.Out())) &&
        SUCCEEDED(object->QueryInterface(IID_IEnumVARIANT, enumerator.OutVoid()))) {
        VariantItem item;
        ULONG fetched = 0;
        ComRef<IDrive> drive;
        if (enumerator->Next(1, item.get(), &fetched) == S_OK && item.get()->vt == VT_DISPATCH &&
            SUCCEEDED(item.get()->pdispVal->QueryInterface(IID_IDrive, drive.OutVoid()))) {
            BstrOut text;
            if (SUCCEEDED(drive->GetSerialNumber(text.Out())))
                serial.assign(text.get(), SysStringLen(text.get()));
        }
    }
    return serial;
}

bool RunChecks() {
    bool ok = true;
    ok &= Check(WaitFor([] { return StopEventIs(false); }), "stop event exists, not signalled");

    auto connector = win32_layer::MakeDriveServiceConnector();
    ComRef<IDriveService> service;
    HRESULT created = connector->CreateDriveService(service.Out());
    if (!Check(SUCCEEDED(created) && service, "CoCreateInstance")) {
        std::printf("  CoCreateInstance: 0x%08lx\n", static_cast<unsigned long>(created));
        return false;
    }
    ok &= Check(FirstSerial(service.get()) == L"SN1", "the described drive is listed");

    ComRef<CHVDriveServiceEventHandler> sink(new CHVDriveServiceEventHandler(service.get()));
    ok &= Check(sink->IsSubscribed(), "the sink subscribed");
    // The flag is cleared before the change, so an earlier notification cannot satisfy the wait.
    sink->devicesChanged = false;
    // Adding SN2 is the change the sink should hear about.
    Describe("running", 1, "{\"serial\": \"SN1\"}, {\"serial\": \"SN2\"}");
    ok &= Check(WaitFor([&] { return sink->devicesChanged; }), "event 1 after a change");

    Describe("stopping", 1, "{\"serial\": \"SN1\"}");
    ok &= Check(WaitFor([] { return StopEventIs(true); }), "stop event signalled while stopping");

    // The new instance number stands for a restart. The old proxy is polled because the server
    // needs time to notice and disconnect it.
    Describe("running", 2, "{\"serial\": \"SN3\"}");
    LONG status = 0;
    ok &= Check(WaitFor([&] { return service->QueryStatus(&status) == RPC_E_DISCONNECTED; }),
                "old objects disconnected after a restart");
    // The old sink and proxy are released before a fresh service is created.
    sink->Disconnect();
    sink.Reset();
    service.Reset();

    ComRef<IDriveService> fresh;
    ok &= Check(SUCCEEDED(connector->CreateDriveService(fresh.Out())) && fresh &&
                    FirstSerial(fresh.get()) == L"SN3",
                "the new instance lists the new drives");
    return ok;
}

}  // namespace

// Exits with 2 on bad usage, 1 on any failure, and 0 when all checks pass.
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
    // The description exists before the server is registered or started, so the server finds a
    // running instance 1 with SN1.
    Describe("running", 1, "{\"serial\": \"SN1\"}");

    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    std::wstring quotedServer = L"\"" + server + L"\"";
    std::wstring quotedRoot = L" --machine \"" + root + L"\"";
    Started registration = Start(quotedServer + quotedRoot + L" /RegServer", true);
    // Starts at 1, so a registration process that never started counts as a failure.
    DWORD registered = 1;
    if (registration.process.IsOpen()) {
        ::GetExitCodeProcess(registration.process.Get(), &registered);
        registration.process.Reset();
    }
    bool ok = Check(registered == 0, "server registered");
    // The server starts only after a successful registration; the && chain runs RunChecks only if
    // it did start.
    Started running = ok ? Start(quotedServer + quotedRoot, false) : Started{};
    ok = ok && Check(running.process.IsOpen(), "server started") && RunChecks();
    if (running.process.IsOpen()) {
        // A polite end lets the server revoke its class object; force it only if it hangs.
        ::PostThreadMessageW(running.threadId, WM_QUIT, 0, 0);
        // A server that ignores WM_QUIT is terminated and then given up to 10 s more to exit.
        if (::WaitForSingleObject(running.process.Get(), 10000) != WAIT_OBJECT_0) {
            ::TerminateProcess(running.process.Get(), 1);
            ::WaitForSingleObject(running.process.Get(), 10000);
        }
        running.process.Reset();
    }
    ::CoUninitialize();
    std::puts(ok ? "all checks passed" : "some checks FAILED");
    return ok ? 0 : 1;
}
