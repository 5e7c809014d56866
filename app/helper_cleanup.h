// Ends stale helper processes of the disk-toolkit app with the system's taskkill command.
#pragma once

#include <string>

// Starts the 8-bit command line as a hidden console process and waits for it to end: 1 when it
// was started and has ended (whatever its exit code), 0 when it could not be started.
int RunHiddenCommand(const std::string& commandLine);
// Runs "taskkill /f /im HVDiskToolkitHelper.exe"; one retry after 500 ms when it cannot start.
int StopHelperProcess();
