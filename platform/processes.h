// Running processes as the agent needs them: their image names, and a command run to its end in
// a hidden console.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IProcesses {
  public:
    virtual ~IProcesses() = default;

    // The image name (the executable's file name, e.g. "msiexec.exe") of every running process,
    // one entry per process; nullopt when the process list cannot be read.
    virtual std::optional<std::vector<std::u16string>> RunningImageNames() = 0;

    // Starts the 8-bit command line (the program and its arguments, as CreateProcessA reads
    // them) as a hidden console process whose output is discarded, and waits without a time
    // limit for it to end. 1 when it was started and has ended, whatever its exit code; 0 when
    // it could not be started.
    virtual int RunHiddenAndWait(std::string_view commandLine) = 0;
};

}  // namespace platform
