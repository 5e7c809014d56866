// win32 layer: platform::IProcesses over the Tool Help snapshot and CreateProcessA.
#pragma once

#include "platform/processes.h"

namespace win32_layer {

class Win32Processes : public platform::IProcesses {
  public:
    std::optional<std::vector<std::u16string>> RunningImageNames() override;
    // The command's standard output and error go to an anonymous pipe that is drained while
    // waiting, so a command that writes more than the pipe holds cannot stall the wait.
    int RunHiddenAndWait(std::string_view commandLine) override;
};

}  // namespace win32_layer
