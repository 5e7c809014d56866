// Custom actions of the agent's installer package (HVVazozAdivuSetup.dll, carried in the package's
// Binary table and never installed).
//
// RefuseDowngrade ends an installation that would replace a newer version: it reports the text of
// the property NewerVersionMessage as an error (a message box with a user interface, a line of the
// log without one) and fails, before anything has been touched.
//
// CloseAgents ends the agents that run in the installing user's session before their files are
// replaced or removed: the way the session manager ends an agent, by posting WM_CLOSE to its hidden
// window, then waiting for each process to end. A repair that would not replace the executable
// (the installed one is as new as the package's, for the repair's REINSTALLMODE) leaves them
// alone. It sets the property AgentWasRunning when it ended one, and keeps the image paths of the
// agents it ended in ClosedAgents.
//
// StartAgent starts the installed agent once the files are in place; RestartClosedAgents starts
// the agents that CloseAgents ended again when the installation failed (the rollback has put their
// files back). Both start the agent with the logged-on user's ordinary token, never with an
// elevated installer's: the token of the user's shell, or else the unelevated token linked to an
// elevated one.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "win32/scoped_handle.h"

namespace {

using win32_layer::ScopedHandle;

constexpr wchar_t kAgentCaption[] = L"HVVazozAdivu";
constexpr wchar_t kDialogClass[] = L"#32770";
constexpr wchar_t kAgentWasRunning[] = L"AgentWasRunning";
constexpr wchar_t kClosedAgents[] = L"ClosedAgents";
constexpr wchar_t kNewerVersionMessage[] = L"NewerVersionMessage";
constexpr wchar_t kInstalledAgent[] = L"[#AgentExe]";
constexpr wchar_t kAgentFileVersionQuery[] =
    L"SELECT `Version` FROM `File` WHERE `File` = 'AgentExe'";
// Windows paths cannot hold this character: it separates the paths in ClosedAgents.
constexpr wchar_t kPathSeparator = L'|';
// Windows Installer's own REINSTALLMODE when a repair names none.
constexpr wchar_t kDefaultReinstallMode[] = L"omus";
constexpr DWORD kCloseTimeoutMs = 10000;

using FileVersion = std::array<unsigned, 4>;

// A Windows Installer handle (a record, a view, a database) closed when its owner goes out of
// scope or is reset. Owners move and never copy; 0 is "none".
class MsiHandle {
  public:
    MsiHandle() = default;
    explicit MsiHandle(MSIHANDLE handle) : handle_(handle) {}
    MsiHandle(MsiHandle&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    MsiHandle& operator=(MsiHandle&& other) noexcept {
        if (this != &other)
            Reset(std::exchange(other.handle_, 0));
        return *this;
    }
    ~MsiHandle() { Reset(); }
    MsiHandle(const MsiHandle&) = delete;
    MsiHandle& operator=(const MsiHandle&) = delete;

    MSIHANDLE Get() const { return handle_; }
    // Where a call returns a handle for this owner to keep (a handle held is closed first).
    MSIHANDLE* Out() {
        Reset();
        return &handle_;
    }
    // Closes the handle held and takes over `handle`.
    void Reset(MSIHANDLE handle = 0) {
        const MSIHANDLE old = std::exchange(handle_, handle);
        if (old != 0)
            ::MsiCloseHandle(old);
    }

  private:
    MSIHANDLE handle_ = 0;
};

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

// Opens the window's process for waiting and posts WM_CLOSE; none when either fails.
ScopedHandle PostClose(HWND window) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    ScopedHandle process(
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process.IsOpen() && !::PostMessageW(window, WM_CLOSE, 0, 0)) {
        return ScopedHandle();
    }
    return process;
}

void Report(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
    const MsiHandle record(::MsiCreateRecord(0));
    ::MsiRecordSetStringW(record.Get(), 0, text.c_str());
    ::MsiProcessMessage(install, kind, record.Get());
}

std::wstring ImagePath(HANDLE process) {
    std::wstring path(MAX_PATH * 4, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
        return {};
    }
    path.resize(length);
    return path;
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

// A text with the installation's properties and file paths filled in ("[#AgentExe]").
std::wstring Formatted(MSIHANDLE install, const wchar_t* text) {
    const MsiHandle record(::MsiCreateRecord(0));
    ::MsiRecordSetStringW(record.Get(), 0, text);
    DWORD length = 0;
    wchar_t empty[1] = L"";
    std::wstring value;
    if (::MsiFormatRecordW(install, record.Get(), empty, &length) == ERROR_MORE_DATA) {
        value.assign(length, L'\0');
        ++length;
        ::MsiFormatRecordW(install, record.Get(), value.data(), &length);
        value.resize(length);
    }
    return value;
}

// "1.2.3.4" as four numbers; missing parts are zero.
FileVersion ParseVersion(const std::wstring& text) {
    FileVersion version{};
    size_t at = 0;
    for (unsigned& part : version) {
        if (at >= text.size()) {
            break;
        }
        size_t end = text.find(L'.', at);
        part = static_cast<unsigned>(std::wcstoul(text.substr(at, end - at).c_str(), nullptr, 10));
        at = end == std::wstring::npos ? text.size() : end + 1;
    }
    return version;
}

// The package's version of the executable, from its File table.
FileVersion PackagedAgentVersion(MSIHANDLE install) {
    FileVersion version{};
    const MsiHandle database(::MsiGetActiveDatabase(install));
    MsiHandle view;
    MsiHandle record;
    if (::MsiDatabaseOpenViewW(database.Get(), kAgentFileVersionQuery, view.Out()) ==
            ERROR_SUCCESS &&
        ::MsiViewExecute(view.Get(), 0) == ERROR_SUCCESS &&
        ::MsiViewFetch(view.Get(), record.Out()) == ERROR_SUCCESS) {
        wchar_t text[64] = {};
        DWORD length = 64;
        ::MsiRecordGetStringW(record.Get(), 1, text, &length);
        version = ParseVersion(text);
    }
    return version;
}

// Whether Windows Installer, repairing in `mode`, replaces an installed versioned file: always
// with 'a', when it is older or as old with 'e', of another version with 'd', older with 'o'.
bool RepairReplaces(const std::wstring& mode, const FileVersion& installed,
                    const FileVersion& packaged) {
    const auto has = [&mode](wchar_t letter) {
        return mode.find(letter) != std::wstring::npos ||
               mode.find(static_cast<wchar_t>(letter - L'a' + L'A')) != std::wstring::npos;
    };
    return has(L'a') || (has(L'e') && installed <= packaged) ||
           (has(L'd') && installed != packaged) || (has(L'o') && installed < packaged);
}

bool IsRepair(MSIHANDLE install) {
    return ::MsiEvaluateConditionW(install, L"Installed AND REINSTALL AND NOT REMOVE") ==
           MSICONDITION_TRUE;
}

// The installed file's version; false when it is missing or has none.
bool InstalledVersion(const std::wstring& path, FileVersion& version) {
    std::wstring text(64, L'\0');
    DWORD length = static_cast<DWORD>(text.size());
    if (path.empty() || ::MsiGetFileVersionW(path.c_str(), text.data(), &length, nullptr,
                                             nullptr) != ERROR_SUCCESS) {
        return false;
    }
    text.resize(length);
    version = ParseVersion(text);
    return true;
}

// Whether this repair leaves the installed executable as it is (a missing one runs nowhere).
bool RepairKeepsAgent(MSIHANDLE install) {
    FileVersion installed{};
    if (!InstalledVersion(Formatted(install, kInstalledAgent), installed)) {
        return true;
    }
    std::wstring mode = Property(install, L"REINSTALLMODE");
    if (mode.empty()) {
        mode = kDefaultReinstallMode;
    }
    return !RepairReplaces(mode, installed, PackagedAgentVersion(install));
}

bool IsElevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
           elevation.TokenIsElevated != 0;
}

// A primary token of the user's shell (Explorer), when it runs unelevated: the user's ordinary
// token. None when there is no shell or it runs elevated.
ScopedHandle ShellToken() {
    const HWND shell = ::GetShellWindow();
    DWORD processId = 0;
    if (shell == nullptr || ::GetWindowThreadProcessId(shell, &processId) == 0) {
        return ScopedHandle();
    }
    const ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    ScopedHandle token;
    if (!process.IsOpen() ||
        !::OpenProcessToken(process.Get(), TOKEN_DUPLICATE | TOKEN_QUERY, token.Out()) ||
        IsElevated(token.Get())) {
        return ScopedHandle();
    }
    ScopedHandle primary;
    if (!::DuplicateTokenEx(token.Get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                            TokenPrimary, primary.Out())) {
        return ScopedHandle();
    }
    return primary;
}

// The unelevated token that Windows links to an elevated administrator's token; none without one.
ScopedHandle LinkedToken(HANDLE elevated) {
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!::GetTokenInformation(elevated, TokenLinkedToken, &linked, sizeof linked, &size)) {
        return ScopedHandle();
    }
    const ScopedHandle impersonation(linked.LinkedToken);
    ScopedHandle primary;
    if (!::DuplicateTokenEx(impersonation.Get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                            TokenPrimary, primary.Out())) {
        return ScopedHandle();
    }
    return primary;
}

// Starts the agent at `path` with the user's ordinary token and reports how.
void StartUnelevated(MSIHANDLE install, const std::wstring& path) {
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ScopedHandle own;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, own.Out());
    const wchar_t* how = L"with this installer's token, which is not elevated";
    BOOL ok = FALSE;
    if (own.IsOpen() && IsElevated(own.Get())) {
        ScopedHandle token = ShellToken();
        how = L"with the token of the user's shell";
        if (!token.IsOpen()) {
            token = LinkedToken(own.Get());
            how = L"with the unelevated token linked to this installer's";
        }
        if (!token.IsOpen()) {
            Report(install, INSTALLMESSAGE_INFO,
                   L"StartAgent: no unelevated token of the user; " + path +
                       L" starts at the next logon.");
            return;
        }
        ok = ::CreateProcessWithTokenW(token.Get(), 0, path.c_str(), commandLine.data(), 0, nullptr,
                                       nullptr, &startup, &started);
    } else {
        ok = ::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &started);
    }
    // The installer does not wait for the agent: its process and thread handles are only closed.
    const ScopedHandle startedThread(started.hThread);
    const ScopedHandle startedProcess(started.hProcess);
    if (!ok) {
        Report(install, INSTALLMESSAGE_INFO,
               L"StartAgent: " + path + L" did not start, error " +
                   std::to_wstring(::GetLastError()) + L".");
        return;
    }
    Report(install, INSTALLMESSAGE_INFO, L"StartAgent: started " + path + L" " + how + L".");
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator) {
    std::vector<std::wstring> parts;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(separator, at);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        if (end > at) {
            parts.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall RefuseDowngrade(MSIHANDLE install) {
    Report(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
           Property(install, kNewerVersionMessage));
    return ERROR_INSTALL_FAILURE;
}

extern "C" __declspec(dllexport) UINT __stdcall CloseAgents(MSIHANDLE install) {
    if (IsRepair(install) && RepairKeepsAgent(install)) {
        Report(install, INSTALLMESSAGE_INFO,
               L"CloseAgents: the repair keeps the installed agent; running agents stay.");
        return ERROR_SUCCESS;
    }
    std::vector<ScopedHandle> processes;
    std::wstring closed;
    for (HWND window : AgentWindows()) {
        if (ScopedHandle process = PostClose(window); process.IsOpen()) {
            closed += ImagePath(process.Get()) + kPathSeparator;
            processes.push_back(std::move(process));
        }
    }
    const ULONGLONG deadline = ::GetTickCount64() + kCloseTimeoutMs;
    int ended = 0;
    for (const ScopedHandle& process : processes) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        ended += ::WaitForSingleObject(process.Get(), wait) == WAIT_OBJECT_0 ? 1 : 0;
    }
    if (!processes.empty()) {
        ::MsiSetPropertyW(install, kAgentWasRunning, L"1");
        ::MsiSetPropertyW(install, kClosedAgents, closed.c_str());
        Report(install, INSTALLMESSAGE_INFO,
               L"CloseAgents: " + std::to_wstring(ended) + L" of " +
                   std::to_wstring(processes.size()) + L" running agents ended after WM_CLOSE.");
    }
    // Never fail the installation: a file still in use is the installer's ordinary business.
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall StartAgent(MSIHANDLE install) {
    StartUnelevated(install, Formatted(install, kInstalledAgent));
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall RestartClosedAgents(MSIHANDLE install) {
    for (const std::wstring& path : Split(Property(install, kClosedAgents), kPathSeparator)) {
        StartUnelevated(install, path);
    }
    return ERROR_SUCCESS;
}
