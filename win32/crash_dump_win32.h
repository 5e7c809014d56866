// What an agent that crashes leaves behind: a small minidump and one line in its log.
#pragma once

#include <string>
#include <string_view>

namespace win32_layer {

// The agent's log folder: the machine-wide application-data folder, the log's folder below it and
// the user's logon name.
std::u16string AgentLogFolder();

// Installs the process's unhandled-exception filter. A crash then writes a minidump named
// "HVVazozAdivu-<yyyymmdd>-<hhmmss>-<process id>.dmp" into `folder` (made when missing), keeps
// the newest kKeptCrashDumps of them, appends one line to the log file in `folder` and ends the
// process quietly with the exception's code. Call it first, before anything else can fail.
void InstallCrashDumpWriter(std::u16string_view folder);

inline constexpr int kKeptCrashDumps = 5;

}  // namespace win32_layer
