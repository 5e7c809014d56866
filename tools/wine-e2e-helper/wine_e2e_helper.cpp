// wine-e2e-helper: Windows-side chores for the end-to-end tests that run under Wine, where a Unix
// test script cannot reach Windows objects itself.
//
//   wine-e2e-helper post-quit IMAGE [TIMEOUT_MS]
//       posts WM_QUIT to the main thread of every process whose image name is IMAGE (ignoring
//       case) and waits for them to end; exit 0 when all ended, 1 when one still runs at the
//       deadline, 2 when none runs. A COM server ended this way revokes its class object, which
//       a killed one never does.
//   wine-e2e-helper running IMAGE
//       exit 0 when a process with the image name IMAGE runs (ignoring case), else 2.
//   wine-e2e-helper wait-pipe NAME [TIMEOUT_MS]
//       waits until the named pipe \\.\pipe\NAME exists; exit 0, or 1 at the deadline. It does
//       not connect, so the server sees nothing.
//   wine-e2e-helper wait SECONDS
//       does nothing for SECONDS seconds (a harmless long-running process under any name).
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "win32/scoped_handle.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitTimedOut = 1;
constexpr int kExitNotFound = 2;
constexpr int kExitUsage = 64;
constexpr DWORD kDefaultTimeoutMs = 10000;
constexpr DWORD kRetryMs = 50;

using win32_layer::ScopedHandle;

DWORD TimeoutArgument(int argc, wchar_t** argv, int index) {
    return argc > index ? static_cast<DWORD>(std::wcstoul(argv[index], nullptr, 10))
                        : kDefaultTimeoutMs;
}

std::vector<DWORD> ProcessesNamed(const std::wstring& image) {
    std::vector<DWORD> ids;
    const ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.IsOpen())
        return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        if (::lstrcmpiW(entry.szExeFile, image.c_str()) == 0 &&
            entry.th32ProcessID != ::GetCurrentProcessId())
            ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

ULONGLONG CreationTime(DWORD threadId) {
    const ScopedHandle thread(::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId));
    if (!thread.IsOpen())
        return ~0ULL;
    FILETIME created{}, exited{}, kernel{}, user{};
    ULONGLONG time = ~0ULL;
    if (::GetThreadTimes(thread.Get(), &created, &exited, &kernel, &user))
        time = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return time;
}

// The process's first thread, the one that runs its main function and message loop.
DWORD MainThread(DWORD processId) {
    const ScopedHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.IsOpen())
        return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD oldest = 0;
    ULONGLONG oldestTime = ~0ULL;
    for (BOOL more = ::Thread32First(snapshot.Get(), &entry); more;
         more = ::Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID != processId)
            continue;
        ULONGLONG time = CreationTime(entry.th32ThreadID);
        if (oldest == 0 || time < oldestTime) {
            oldest = entry.th32ThreadID;
            oldestTime = time;
        }
    }
    return oldest;
}

int PostQuit(const std::wstring& image, DWORD timeoutMs) {
    std::vector<DWORD> ids = ProcessesNamed(image);
    if (ids.empty()) {
        std::fprintf(stderr, "wine-e2e-helper: no process named %ls\n", image.c_str());
        return kExitNotFound;
    }
    std::vector<ScopedHandle> processes;
    for (DWORD id : ids) {
        ScopedHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
        if (process.IsOpen())
            processes.push_back(std::move(process));
        ::PostThreadMessageW(MainThread(id), WM_QUIT, 0, 0);
    }
    int result = kExitDone;
    DWORD deadline = ::GetTickCount() + timeoutMs;
    for (const ScopedHandle& process : processes) {
        DWORD now = ::GetTickCount();
        DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
        if (::WaitForSingleObject(process.Get(), left) != WAIT_OBJECT_0)
            result = kExitTimedOut;
    }
    return result;
}

int WaitPipe(const std::wstring& name, DWORD timeoutMs) {
    std::wstring path = L"\\\\.\\pipe\\" + name;
    DWORD deadline = ::GetTickCount() + timeoutMs;
    for (;;) {
        // A pipe whose only instance is taken also exists: it answers busy or times out.
        if (::WaitNamedPipeW(path.c_str(), kRetryMs) || ::GetLastError() == ERROR_SEM_TIMEOUT)
            return kExitDone;
        if (static_cast<LONG>(deadline - ::GetTickCount()) <= 0)
            return kExitTimedOut;
        ::Sleep(kRetryMs);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"post-quit" && argc >= 3)
        return PostQuit(argv[2], TimeoutArgument(argc, argv, 3));
    if (command == L"running" && argc == 3)
        return ProcessesNamed(argv[2]).empty() ? kExitNotFound : kExitDone;
    if (command == L"wait-pipe" && argc >= 3)
        return WaitPipe(argv[2], TimeoutArgument(argc, argv, 3));
    if (command == L"wait" && argc == 3) {
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000);
        return kExitDone;
    }
    std::fputs(
        "usage: wine-e2e-helper post-quit IMAGE [TIMEOUT_MS] | running IMAGE |"
        " wait-pipe NAME [TIMEOUT_MS] | wait SECONDS\n",
        stderr);
    return kExitUsage;
}
