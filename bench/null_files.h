// The benchmarks' file system: every volume exists, is fixed, writable and half free, and every
// probe file is created and removed at once. Nothing is recorded, so only the caller is timed.
#pragma once

#include "platform/filesystem.h"

namespace bench_support {

class NullFileSystem : public platform::IFileSystem {
  public:
    uint32_t MakeDirectory(std::u16string_view) override { return 0; }
    bool AppendExclusive(std::u16string_view, std::string_view) override { return true; }
    bool FileExists(std::u16string_view) override { return false; }
    bool DirectoryExists(std::u16string_view) override { return true; }
    uint32_t CreateHiddenFileNew(std::u16string_view) override { return 0; }
    bool RemoveFile(std::u16string_view) override { return true; }
    uint32_t DriveType(std::u16string_view) override { return platform::kDriveFixed; }
    std::optional<uint32_t> VolumeFlags(std::u16string_view) override { return 0; }
    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view) override {
        return platform::DiskSpace{2000363188224, 1000181594112};
    }
};

}  // namespace bench_support
