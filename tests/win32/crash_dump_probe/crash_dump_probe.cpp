// A program that crashes on purpose with the agent's crash-dump writer installed, for the Wine
// test of that writer (e2e_crash_dump.py):
//     crash_dump_probe raise CODE     raises the exception CODE (hexadecimal)
//     crash_dump_probe write          writes to a read-only page (an access violation)
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "win32/crash_dump_win32.h"

int main(int argc, char** argv) {
    win32_layer::InstallCrashDumpWriter(win32_layer::AgentLogFolder());
    if (argc == 3 && std::strcmp(argv[1], "raise") == 0) {
        ::RaiseException(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 16)), 0, 0, nullptr);
    } else if (argc == 2 && std::strcmp(argv[1], "write") == 0) {
        auto* readOnly = static_cast<volatile char*>(
            ::VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY));
        *readOnly = 1;
    }
    return 2;  // not crashed: a wrong argument
}
