// posix layer: platform::IProcesses over /proc and fork/exec, and the pieces that the posix
// taskkill tool shares with it (the image-name rule and the process list).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/processes.h"

namespace posix_layer {

struct RunningProcess {
    pid_t pid = 0;
    std::string imageName;
};

// The image name of a process as Windows would list it: the file name of its executable
// (/proc/<pid>/exe), else the file name of argv[0], else the kernel's short name. Empty when
// the process is gone.
std::string ImageNameOf(pid_t pid);
// Every running process in /proc with its image name, leaving out those that have ended and
// wait to be reaped; nullopt when /proc cannot be read.
std::optional<std::vector<RunningProcess>> ListProcesses();

// Splits a command line by the rules of CommandLineToArgvW: the program name ends at the next
// space or tab, or, when it starts with a quote, at the next quote, with no escapes; the
// arguments follow the backslash-and-quote rules.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

// Finds the program of a command line on the search path (a colon-separated list of folders).
// Windows appends ".exe" to a name without extension, so each folder is tried with the name as
// given and then with ".exe" added (name without extension) or removed (name ending in ".exe").
// A name with a slash is a host path, one with a backslash or drive colon a Windows path of the
// machine; neither is searched for.
std::optional<std::filesystem::path> FindProgram(std::string_view name,
                                                 std::string_view searchPath);

// With a machine, its top-level "fail" list can name "CreateToolhelp32Snapshot" (the process
// list fails) and "CreateProcessA" (no command can be started).
class PosixProcesses : public platform::IProcesses {
  public:
    PosixProcesses() = default;
    explicit PosixProcesses(const hv_machine::Machine& machine) : machine_(&machine) {}

    std::optional<std::vector<std::u16string>> RunningImageNames() override;
    // The output goes to /dev/null, so a talkative command can never stall the wait; standard
    // input is /dev/null too (the Windows side leaves it empty).
    int RunHiddenAndWait(std::string_view commandLine) override;

  private:
    bool Fails(std::string_view call) const;

    const hv_machine::Machine* machine_ = nullptr;
};

}  // namespace posix_layer
