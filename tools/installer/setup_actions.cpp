// Custom actions of the agent's installer package (HVVazozAdivuSetup.dll, carried in the package's
// Binary table and never installed).
//
// RefuseDowngrade ends an installation that would replace a newer version: it reports the text of
// the property NewerVersionMessage as an error (a message box with a user interface, a line of the
// log without one) and fails, before anything has been touched.
//
// CloseAgents ends the agents that run in the installing user's session before their files are
// replaced or removed: the way the session manager ends an agent, by posting WM_CLOSE to its hidden
// window, then waiting for each process to end. It sets the property AgentWasRunning when it ended
// one, so that the package starts the new agent again once the files are in place.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t kAgentCaption[] = L"HVVazozAdivu";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kAgentWasRunning[] = L"AgentWasRunning";
constexpr wchar_t kNewerVersionMessage[] = L"NewerVersionMessage";
constexpr DWORD kCloseTimeoutMs = 10000;

bool IsAgentWindow(HWND window) {
    wchar_t text[64] = {};
    wchar_t className[64] = {};
    return ::GetWindowTextW(window, text, 64) > 0 && ::lstrcmpW(text, kAgentCaption) == 0 &&
           ::GetClassNameW(window, className, 64) > 0 && ::lstrcmpW(className, kDialogClass) == 0;
}

BOOL CALLBACK CollectAgentWindow(HWND window, LPARAM context) {
    if (IsAgentWindow(window)) {
        reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    }
    return TRUE;
}

std::vector<HWND> AgentWindows() {
    std::vector<HWND> windows;
    ::EnumWindows(&CollectAgentWindow, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// Opens the window's process for waiting and posts WM_CLOSE; null when either fails.
HANDLE PostClose(HWND window) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process != nullptr && !::PostMessageW(window, WM_CLOSE, 0, 0)) {
        ::CloseHandle(process);
        return nullptr;
    }
    return process;
}

void Report(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
    MSIHANDLE record = ::MsiCreateRecord(0);
    ::MsiRecordSetStringW(record, 0, text.c_str());
    ::MsiProcessMessage(install, kind, record);
    ::MsiCloseHandle(record);
}

std::wstring Property(MSIHANDLE install, const wchar_t* name) {
    DWORD length = 0;
    wchar_t empty[1] = L"";
    if (::MsiGetPropertyW(install, name, empty, &length) != ERROR_MORE_DATA) {
        return {};
    }
    std::wstring value(length, L'\0');
    ++length;  // room for the terminating null
    ::MsiGetPropertyW(install, name, value.data(), &length);
    value.resize(length);
    return value;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall RefuseDowngrade(MSIHANDLE install) {
    Report(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
           Property(install, kNewerVersionMessage));
    return ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall CloseAgents(MSIHANDLE install) {
    std::vector<HANDLE> processes;
    for (HWND window : AgentWindows()) {
        if (HANDLE process = PostClose(window)) {
            processes.push_back(process);
        }
    }
    const ULONGLONG deadline = ::GetTickCount64() + kCloseTimeoutMs;
    int ended = 0;
    for (HANDLE process : processes) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        ended += ::WaitForSingleObject(process, wait) == WAIT_OBJECT_0 ? 1 : 0;
        ::CloseHandle(process);
    }
    if (!processes.empty()) {
        ::MsiSetPropertyW(install, kAgentWasRunning, L"1");
        Report(install, INSTALLMESSAGE_INFO,
               L"CloseAgents: " + std::to_wstring(ended) + L" of " +
                   std::to_wstring(processes.size()) + L" running agents ended after WM_CLOSE.");
    }
    // Never fail the installation: a file still in use is the installer's ordinary business.
    return ERROR_SUCCESS;
}
