// Files, folders and volumes, addressed by Windows paths ("C:\...", "\\server\share", "\\.\E:\x").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/windows_errors.h"

namespace platform {

inline constexpr uint32_t kDriveUnknown = 0;
inline constexpr uint32_t kDriveNoRootDir = 1;
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;
inline constexpr uint32_t kDriveRemote = 4;
inline constexpr uint32_t kDriveCdRom = 5;

inline constexpr uint32_t kFileReadOnlyVolume = 0x80000;

struct DiskSpace {
    uint64_t totalBytes = 0;
    uint64_t totalFreeBytes = 0;  // all free bytes, not only those free to the caller
};

class IFileSystem {
  public:
    virtual ~IFileSystem() = default;

    // CreateDirectoryW(path, nullptr): 0, or the Windows error (183 when it exists already).
    virtual uint32_t MakeDirectory(std::u16string_view path) = 0;
    // Opens the file for writing with no sharing (fails while any other handle is open), creating
    // it when missing and keeping its content, appends the bytes at its end and closes it.
    // false when the open fails; nothing is written then.
    virtual bool AppendExclusive(std::u16string_view path, std::string_view bytes) = 0;
    // PathFileExistsW.
    virtual bool FileExists(std::u16string_view path) = 0;
    // FindFirstFileW(path) finds an entry with the directory attribute.
    virtual bool DirectoryExists(std::u16string_view path) = 0;

    // CreateFileW(GENERIC_WRITE, share 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN), closed at once:
    // 0 on success, else the Windows error (5, 19, 80, 3, 21, ...).
    virtual uint32_t CreateHiddenFileNew(std::u16string_view path) = 0;
    // DeleteFileW.
    virtual bool RemoveFile(std::u16string_view path) = 0;

    // GetDriveTypeW on a root such as "E:\".
    virtual uint32_t DriveType(std::u16string_view root) = 0;
    // GetVolumeInformationW's file-system flags; nullopt when the call fails.
    virtual std::optional<uint32_t> VolumeFlags(std::u16string_view root) = 0;
    // GetDiskFreeSpaceExW's total and total-free byte counts; nullopt when the call fails.
    virtual std::optional<DiskSpace> FreeSpace(std::u16string_view root) = 0;
};

}  // namespace platform
