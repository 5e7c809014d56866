// Test support for the XML tests: the layer's real SAX reader, and a scratch folder on the host
// whose files the reader reaches by their Windows paths.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/sax_reader.h"

#ifdef _WIN32
#include <objbase.h>
#include "platform/win32/sax_reader_msxml.h"
#include "support/wine_path.h"
#else
#include "platform/machine/machine.h"
#include "platform/posix/sax_reader_expat.h"
#endif

namespace xml_test {

class SaxHost {
  public:
    SaxHost() : folder_(MakeScratchFolder()) {
#ifdef _WIN32
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#else
        machine_ = std::make_unique<hv_machine::Machine>(folder_ / "machine");
        hv_machine::Machine::SetCurrent(machine_.get());
#endif
    }
    ~SaxHost() {
#ifdef _WIN32
        CoUninitialize();
#else
        hv_machine::Machine::SetCurrent(nullptr);
#endif
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SaxHost(const SaxHost&) = delete;
    SaxHost& operator=(const SaxHost&) = delete;

    platform::ISaxReaderFactory* Factory() {
        return &factory_;
    }
#ifndef _WIN32
    hv_machine::Machine& Machine() {
        return *machine_;
    }
#endif

    // Writes `bytes` to a scratch file (folders created) and returns its Windows path.
    std::u16string WriteFile(const std::string& relativePath, std::string_view bytes) {
        const std::filesystem::path host = folder_ / relativePath;
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary).write(bytes.data(), bytes.size());
        return WindowsPath(host);
    }
    std::u16string WindowsPath(const std::filesystem::path& host) const {
#ifdef _WIN32
        // A Unix path (a source file named by the build) is the Z: drive under Wine.
        return test_support::WinePath(host);
#else
        return machine_->ToWindowsPath(host);
#endif
    }
    std::u16string WindowsPath(const std::string& relativePath) const {
        return WindowsPath(folder_ / relativePath);
    }

  private:
    static std::filesystem::path MakeScratchFolder() {
        // Tests run in parallel processes: each takes a folder of its own.
        std::random_device random;
        std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            ("hv_xml_test_" + std::to_string(random()) + "_" + std::to_string(random()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::filesystem::path folder_;
#ifdef _WIN32
    win32_layer::MsxmlSaxReaderFactory factory_;
#else
    std::unique_ptr<hv_machine::Machine> machine_;
    posix_layer::ExpatSaxReaderFactory factory_;
#endif
};

}  // namespace xml_test
