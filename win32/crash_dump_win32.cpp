// The unhandled-exception filter. It runs in a process that has just crashed, whose heap and
// C runtime may be broken: everything it needs is prepared when it is installed, and the filter
// itself only uses fixed buffers and system calls. It never runs code that is not the system's:
// dbghelp.dll comes from the system folder only (never from beside the executable), the dump has
// no callback, and no filter installed earlier is called.
#include "win32/crash_dump_win32.h"

#include <windows.h>

#include <dbghelp.h>

#include <algorithm>
#include <cstring>

#include "base/log_location.h"
#include "win32/scoped_handle.h"
#include "win32/wide_text.h"
#include "win32/win32_layer.h"

namespace win32_layer {
namespace {

constexpr wchar_t kDumpPrefix[] = L"HVVazozAdivu-";
constexpr wchar_t kDumpPattern[] = L"HVVazozAdivu-*.dmp";
constexpr DWORD kWriterStackBytes = 256 * 1024;
constexpr DWORD kWriterTimeoutMs = 60000;
// The folder's dumps that the filter looks at when it removes old ones.
constexpr int kListedDumps = 64;
constexpr size_t kPathCapacity = 1024;

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// A text in a fixed buffer; appends past its end are dropped. The filter builds its paths and its
// log line in these rather than through win32/wide_text.h, whose texts live on the heap.
template <size_t Capacity>
struct FixedText {
    wchar_t text[Capacity] = {};
    size_t length = 0;

    FixedText& Append(const wchar_t* more) {
        while (*more != L'\0' && length + 1 < Capacity) {
            text[length++] = *more++;
        }
        text[length] = L'\0';
        return *this;
    }
    FixedText& Append(wchar_t character) {
        const wchar_t one[2] = {character, L'\0'};
        return Append(one);
    }
    // Decimal with at least `width` digits.
    FixedText& Decimal(unsigned long long value, int width = 1) {
        wchar_t digits[24] = {};
        int count = 0;
        do {
            digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value != 0 || count < width);
        while (count > 0) {
            Append(digits[--count]);
        }
        return *this;
    }
    FixedText& Hex(unsigned long long value, int width) {
        Append(L"0x");
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) {
            Append(L"0123456789ABCDEF"[(value >> shift) & 0xF]);
        }
        return *this;
    }
};

using PathText = FixedText<kPathCapacity>;

struct CrashWriter {
    wchar_t folder[kPathCapacity] = {};
    MiniDumpWriteDumpFunction writeDump = nullptr;
    EXCEPTION_POINTERS* exception = nullptr;
    DWORD crashedThread = 0;
};

CrashWriter writer;
wchar_t listedDumps[kListedDumps][MAX_PATH];
const wchar_t* dumpsByName[kListedDumps];
volatile LONG crashing = 0;

PathText InFolder(const wchar_t* name) {
    PathText path;
    path.Append(writer.folder);
    if (path.length > 0 && path.text[path.length - 1] != L'\\') {
        path.Append(L'\\');
    }
    return path.Append(name);
}

// Creates every folder of the path (the drive or server itself excepted).
void MakeFolders(const wchar_t* folder) {
    PathText partial;
    for (const wchar_t* at = folder; *at != L'\0'; ++at) {
        if (*at == L'\\' && partial.length > 2 && partial.text[partial.length - 1] != L':') {
            ::CreateDirectoryW(partial.text, nullptr);
        }
        partial.Append(*at);
    }
    ::CreateDirectoryW(partial.text, nullptr);
}

// "HVVazozAdivu-20261213-130501-4242.dmp"
FixedText<MAX_PATH> DumpName(const SYSTEMTIME& now) {
    FixedText<MAX_PATH> name;
    name.Append(kDumpPrefix).Decimal(now.wYear, 4).Decimal(now.wMonth, 2).Decimal(now.wDay, 2);
    name.Append(L'-').Decimal(now.wHour, 2).Decimal(now.wMinute, 2).Decimal(now.wSecond, 2);
    return name.Append(L'-').Decimal(::GetCurrentProcessId()).Append(L".dmp");
}

bool WriteDump(const wchar_t* path) {
    if (writer.writeDump == nullptr) {
        return false;
    }
    ScopedHandle file(::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        return false;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception{writer.crashedThread, writer.exception, FALSE};
    const BOOL written = writer.writeDump(::GetCurrentProcess(), ::GetCurrentProcessId(),
                                          file.Get(), MiniDumpNormal, &exception, nullptr, nullptr);
    file.Reset();  // closed before a failed dump's file is deleted
    if (!written) {
        ::DeleteFileW(path);
    }
    return written != FALSE;
}

// Deletes all but the newest kKeptCrashDumps dumps; their names sort by time.
void RemoveOldDumps() {
    WIN32_FIND_DATAW found;
    ScopedFindHandle search(::FindFirstFileW(InFolder(kDumpPattern).text, &found));
    if (!search.IsOpen()) {
        return;
    }
    int count = 0;
    do {
        if (count < kListedDumps) {
            std::memcpy(listedDumps[count], found.cFileName, sizeof found.cFileName);
            dumpsByName[count] = listedDumps[count];
            ++count;
        }
    } while (::FindNextFileW(search.Get(), &found));
    search.Reset();  // the search ends before any of its files is deleted
    std::sort(dumpsByName, dumpsByName + count,
              [](const wchar_t* a, const wchar_t* b) { return ::lstrcmpW(a, b) < 0; });
    for (int i = 0; i + kKeptCrashDumps < count; ++i) {
        ::DeleteFileW(InFolder(dumpsByName[i]).text);
    }
}

// The log's entry format ("%d-%b-%Y %I:%M:%S %p> %s", CR LF): 13-Dec-2026 01:05:09 PM> ...
// written here without the log's own code, which allocates.
FixedText<512> LogEntry(const SYSTEMTIME& now, const wchar_t* message) {
    static constexpr const wchar_t* kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                 L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    FixedText<512> entry;
    const int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
    entry.Decimal(now.wDay, 2).Append(L'-').Append(kMonths[(now.wMonth + 11) % 12]).Append(L'-');
    entry.Decimal(now.wYear, 4).Append(L' ').Decimal(hour12, 2).Append(L':');
    entry.Decimal(now.wMinute, 2).Append(L':').Decimal(now.wSecond, 2);
    entry.Append(now.wHour < 12 ? L" AM> " : L" PM> ").Append(message);
    return entry.Append(L"\r\n");
}

// Appends the entry as the log does: 8-bit text, the file opened for this entry alone.
void AppendToLog(const FixedText<512>& entry) {
    char bytes[512];
    for (size_t i = 0; i <= entry.length; ++i) {
        bytes[i] = entry.text[i] <= 0xFF ? static_cast<char>(entry.text[i]) : '?';
    }
    const ScopedHandle file(
        ::CreateFileW(InFolder(reinterpret_cast<const wchar_t*>(kLogFileName)).text,
                      FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen()) {
        return;
    }
    DWORD written = 0;
    ::WriteFile(file.Get(), bytes, static_cast<DWORD>(entry.length), &written, nullptr);
}

// "HVVazozAdivu.exe+0x1A2B" for an address inside a module, else the address itself.
FixedText<MAX_PATH> CodeLocation(const void* address) {
    FixedText<MAX_PATH> location;
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const wchar_t*>(address), &module) &&
        ::GetModuleFileNameW(module, path, MAX_PATH) > 0) {
        const wchar_t* name = path;
        for (const wchar_t* at = path; *at != L'\0'; ++at) {
            if (*at == L'\\' || *at == L'/') {
                name = at + 1;
            }
        }
        const auto offset =
            reinterpret_cast<ULONG_PTR>(address) - reinterpret_cast<ULONG_PTR>(module);
        return location.Append(name).Append(L'+').Hex(offset, 8);
    }
    return location.Hex(reinterpret_cast<ULONG_PTR>(address), 16);
}

void WriteDumpAndLogLine() {
    if (writer.folder[0] == L'\0') {
        return;  // no folder, or one too long for the filter's buffers
    }
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    MakeFolders(writer.folder);
    const FixedText<MAX_PATH> name = DumpName(now);
    const bool written = WriteDump(InFolder(name.text).text);
    RemoveOldDumps();

    const EXCEPTION_RECORD& record = *writer.exception->ExceptionRecord;
    FixedText<512> message;
    message.Append(L"Unhandled exception ").Hex(record.ExceptionCode, 8).Append(L" at ");
    message.Append(CodeLocation(record.ExceptionAddress).text);
    if (written) {
        message.Append(L"; crash dump ").Append(name.text);
    } else {
        message.Append(L"; no crash dump could be written");
    }
    AppendToLog(LogEntry(now, message.text));
}

DWORD WINAPI WriteOnFreshStack(void*) {
    WriteDumpAndLogLine();
    return 0;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    if (::InterlockedExchange(&crashing, 1) != 0) {
        return EXCEPTION_EXECUTE_HANDLER;  // a second crash, in the writer or another thread
    }
    writer.exception = exception;
    writer.crashedThread = ::GetCurrentThreadId();
    // A thread of its own: the crashed thread's stack may be exhausted.
    const ScopedHandle thread(
        ::CreateThread(nullptr, kWriterStackBytes, &WriteOnFreshStack, nullptr, 0, nullptr));
    if (thread.IsOpen()) {
        ::WaitForSingleObject(thread.Get(), kWriterTimeoutMs);
    } else {
        WriteDumpAndLogLine();
    }
    // The process ends with the exception's code and shows nothing: the agent never shows a window.
    return EXCEPTION_EXECUTE_HANDLER;
}

MiniDumpWriteDumpFunction LoadMiniDumpWriter() {
    const HMODULE dbghelp = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dbghelp == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(::GetProcAddress(dbghelp, "MiniDumpWriteDump")));
}

}  // namespace

std::u16string AgentLogFolder() {
    const std::unique_ptr<platform::ISystem> system = MakeSystem();
    return system->CommonAppDataFolder() + kLogFolderBelowAppData +
           system->LogonName().value_or(u"");
}

void InstallCrashDumpWriter(std::u16string_view folder) {
    if (folder.size() < kPathCapacity) {
        const WideText wide(folder);
        std::copy_n(wide.get(), wide.size() + 1, writer.folder);
    }
    writer.writeDump = LoadMiniDumpWriter();
    ::SetUnhandledExceptionFilter(&OnUnhandledException);
}

}  // namespace win32_layer
