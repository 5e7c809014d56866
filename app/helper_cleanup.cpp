// Helper-process cleanup: the disk-toolkit app can leave its helper running after it exits;
// the agent ends every such process with taskkill every few seconds.
#include "app/helper_cleanup.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/processes.h"

namespace {

constexpr const char* kHelperImageName = "HVDiskToolkitHelper.exe";
constexpr size_t kCommandLineCapacity = 512;
constexpr uint32_t kRetryDelayMs = 500;

std::string StopCommandLine(const char* imageName) {
    char commandLine[kCommandLineCapacity] = {};
    std::snprintf(commandLine, sizeof commandLine, "taskkill /f /im %s", imageName);
    return commandLine;
}

}  // namespace

int RunHiddenCommand(const std::string& commandLine) {
    return platform::Get().processes->RunHiddenAndWait(commandLine);
}

int StopHelperProcess() {
    const std::string commandLine = StopCommandLine(kHelperImageName);
    int result = RunHiddenCommand(commandLine);
    if (result == 0) {
        // taskkill could not even start (not on the path, no resources): try once more shortly.
        platform::Get().clock->Sleep(kRetryDelayMs);
        result = RunHiddenCommand(commandLine);
    }
    return result;
}
