// Test support: a process list and a command runner in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace test_support {

class FakeProcesses : public platform::IProcesses {
  public:
    std::optional<std::vector<std::u16string>> imageNames = std::vector<std::u16string>{};
    int runResult = 1;
    std::vector<std::string> commands;

    std::optional<std::vector<std::u16string>> RunningImageNames() override { return imageNames; }
    int RunHiddenAndWait(std::string_view commandLine) override {
        commands.emplace_back(commandLine);
        return runResult;
    }
};

}  // namespace test_support
