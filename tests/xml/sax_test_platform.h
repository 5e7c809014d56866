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

// The layer's part (tests/xml/<layer>/sax_layer.h, picked by the build).
#include "sax_layer.h"

namespace xml_test {

class SaxHost {
  public:
    SaxHost() : folder_(MakeScratchFolder()), layer_(std::make_unique<SaxLayer>(folder_)) {}
    ~SaxHost() {
        layer_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SaxHost(const SaxHost&) = delete;
    SaxHost& operator=(const SaxHost&) = delete;

    platform::ISaxReaderFactory* Factory() { return layer_->Factory(); }
    SaxLayer& Layer() { return *layer_; }

    // Writes `bytes` to a scratch file (folders created) and returns its Windows path.
    std::u16string WriteFile(const std::string& relativePath, std::string_view bytes) {
        const std::filesystem::path host = folder_ / relativePath;
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary).write(bytes.data(), bytes.size());
        return WindowsPath(host);
    }
    std::u16string WindowsPath(const std::filesystem::path& host) const {
        return layer_->WindowsPath(host);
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
    std::unique_ptr<SaxLayer> layer_;
};

}  // namespace xml_test
