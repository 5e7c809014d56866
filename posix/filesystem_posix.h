// posix layer: platform::IFileSystem over the machine root (PosixFileSystem), and FileHold.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "machine/machine.h"
#include "platform/filesystem.h"
#include "posix/scoped_fd.h"

namespace posix_layer {

using hv_machine::Machine;

// Files and volumes over the machine root: every Windows path goes through Machine::ToHostPath;
// one it cannot map fails with 3 (path not found).
// - A file is "open without sharing" while a process holds flock(LOCK_EX) on it; AppendExclusive
//   takes that lock itself, so it fails while another holder has the file (FileHold, or
//   `flock` from a shell or Python).
// - Drives C: to Y: exist when "volumes" lists them or their folder drives/<x>/ exists (C: always
//   exists); Z: is the Unix root. "volumes.<L>" supplies type, flags, sizes and failures. A drive's
//   folder is worked out once and created only when something is written on the drive.
class PosixFileSystem : public platform::IFileSystem {
  public:
    // Windows' MAX_PATH: a path of this many characters or more cannot be opened.
    static constexpr size_t kMaxPath = 260;

    explicit PosixFileSystem(Machine& machine) : machine_(machine) {}

    uint32_t MakeDirectory(std::u16string_view path) override;
    bool AppendExclusive(std::u16string_view path, std::string_view bytes) override;
    bool FileExists(std::u16string_view path) override;
    bool DirectoryExists(std::u16string_view path) override;
    uint32_t CreateHiddenFileNew(std::u16string_view path) override;
    bool RemoveFile(std::u16string_view path) override;
    uint32_t DriveType(std::u16string_view root) override;
    std::optional<uint32_t> VolumeFlags(std::u16string_view root) override;
    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view root) override;

  private:
    // The drive's folder when the drive is there (C:, Z:, a listed volume or an existing folder),
    // whether or not the folder exists yet; else nullopt.
    std::optional<std::filesystem::path> DriveFolder(char letter) const;
    // The folder of C: to Z:, worked out once per letter.
    const std::filesystem::path& FolderOf(char letter) const;
    // Whether the drive's folder exists; once seen it is not looked for again.
    bool FolderExists(char letter) const;
    // Creates the drive's folder for a write (0: a path without a drive); false when it fails.
    bool MakeDriveFolder(char letter) const;
    // What statvfs measures for the drive: its folder, else the machine root.
    std::filesystem::path MeasuredFolder(char letter) const;
    const nlohmann::json* VolumeEntry(char letter) const;
    // The host path of a Windows path on a drive that is there; else nullopt with `error` 3.
    std::optional<std::filesystem::path> Resolve(std::u16string_view path, uint32_t& error) const;
    // The Windows error that "refuseCreate" of the path's volume imposes, 0 when none.
    uint32_t RefusedCreation(std::u16string_view path) const;
    // Resolve for a path that something is to be created on: "refuseCreate" of its volume first.
    std::optional<std::filesystem::path> ResolveForCreation(std::u16string_view path,
                                                            uint32_t& error) const;

    Machine& machine_;
    mutable std::array<std::filesystem::path, 26> folders_;
    mutable std::bitset<26> folderSeen_;
};

// Holds a host file open "without sharing" (flock LOCK_EX) until destroyed, as another program
// would; tests use it to see AppendExclusive fail.
class FileHold {
  public:
    explicit FileHold(const std::filesystem::path& hostPath);
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    bool Held() const { return fd_.IsOpen(); }

  private:
    ScopedFd fd_;
};

// The drive letter (upper case) that a Windows path names: "E:\x", "\\.\E:\x", "\\?\E:\x";
// 0 for any other path (UNC, pipe, relative).
char DriveLetterOf(std::u16string_view windowsPath);

}  // namespace posix_layer
