// Test fixture of the posix layer's tests: a fresh machine root in a temporary folder, installed
// as the process's machine for the length of one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "machine/machine.h"

namespace posix_test {

inline std::filesystem::path MakeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hv-machine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}

class MachineRootTest : public ::testing::Test {
  protected:
    MachineRootTest() : root(MakeTemporaryFolder()), machine(root) {
        hv_machine::Machine::SetCurrent(&machine);
    }
    ~MachineRootTest() override {
        hv_machine::Machine::SetCurrent(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Replaces machine.json and the machine's idea of it at once.
    void Describe(const nlohmann::json& description) { machine.Write(description); }

    std::filesystem::path Drive(char lowerLetter) const {
        return root / "drives" / std::string(1, lowerLetter);
    }

    static void WriteFile(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root;
    hv_machine::Machine machine;
};

}  // namespace posix_test
