// win32 layer: platform::IProcesses. The process list is a Tool Help snapshot; a command runs
// hidden with its output captured by an anonymous pipe.
#include "win32/processes_win32.h"
#include "win32/wide_text.h"

#include <windows.h>
// tlhelp32.h needs the declarations of windows.h first.
#include <tlhelp32.h>

#include "win32/scoped_handle.h"

namespace win32_layer {

namespace {

constexpr DWORD kDrainIntervalMs = 20;

// Reads and discards whatever the pipe holds now, without blocking.
void DiscardAvailable(HANDLE readEnd) {
    char buffer[4096];
    DWORD available = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD read = 0;
        if (!ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) || read == 0) {
            return;
        }
    }
}

// Waits for the process to end while emptying the pipe. Polling instead of reading to the end
// of the pipe keeps the wait bounded by the process itself, even when a process it started
// inherited the write end and lives on.
void WaitDraining(HANDLE process, HANDLE readEnd) {
    while (WaitForSingleObject(process, kDrainIntervalMs) == WAIT_TIMEOUT) {
        DiscardAvailable(readEnd);
    }
}

}  // namespace

std::optional<std::vector<std::u16string>> Win32Processes::RunningImageNames() {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.Get() == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::vector<std::u16string> names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
        names.push_back(FromWide(entry.szExeFile));
    }
    return names;
}

int Win32Processes::RunHiddenAndWait(std::string_view commandLine) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    ScopedHandle readEnd;
    ScopedHandle writeEnd;
    if (!CreatePipe(readEnd.Out(), writeEnd.Out(), &inheritable, 0)) {
        return 0;
    }
    if (!SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0)) {
        return 0;
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();
    // CreateProcessA may write into the command line, so it gets a copy.
    std::string mutableLine(commandLine);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        return 0;
    }
    ScopedHandle process(started.hProcess);
    ScopedHandle thread(started.hThread);
    WaitDraining(process.Get(), readEnd.Get());
    return 1;
}

}  // namespace win32_layer
