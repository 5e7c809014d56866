// posix layer: platform::IFileSystem over the machine root (PosixFileSystem), with the volume
// description of machine.json, and FileHold, the no-sharing holder of a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "posix/errors_posix.h"
#include "posix/fd_io.h"
#include "posix/filesystem_posix.h"

#include <nlohmann/json.hpp>

#include "machine/description.h"
#include "platform/windows_errors.h"

namespace posix_layer {

namespace {

// What an NTFS volume reports besides read-only: case-sensitive search, case-preserved names,
// Unicode names on disk.
constexpr uint32_t kOrdinaryVolumeFlags = 0x1 | 0x2 | 0x4;

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char UpperLetter(char16_t c) {
    // Expects a letter already checked: lower case moves up, upper case stays.
    return static_cast<char>(c >= u'a' ? c - u'a' + u'A' : c);
}

char LowerLetter(char letter) {
    // Expects an upper-case letter: 'E' becomes 'e'.
    return static_cast<char>(letter - 'A' + 'a');
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// "E:\" or "E:" -> 'E'; anything else (a folder below the root, a UNC path) -> 0.
char RootLetter(std::u16string_view root, bool backslashRequired) {
    // backslashRequired decides the two-character form: "e:" gives 'E' without it and 0 with it.
    // "E:\\" gives 'E' either way, and "E:\\x" gives 0.
    if (root.size() < 2 || root.size() > 3 || !IsLetter(root[0]) || root[1] != u':')
        return 0;
    if (root.size() == 3 ? !IsSeparator(root[2]) : backslashRequired)
        return 0;
    return UpperLetter(root[0]);
}

uint32_t DriveTypeFromName(const std::string& name) {
    if (name == "removable")
        return platform::kDriveRemovable;
    if (name == "fixed")
        return platform::kDriveFixed;
    if (name == "remote")
        return platform::kDriveRemote;
    if (name == "cdrom")
        return platform::kDriveCdRom;
    if (name == "ramdisk")
        return 6;
    // Any other name is unknown, including a different case such as "Fixed".
    return platform::kDriveUnknown;
}

bool FlagOf(const nlohmann::json* volume, const char* name) {
    if (volume == nullptr)
        return false;
    auto it = volume->find(name);
    // Only a JSON true counts; a missing member, a string or a number is false.
    return it != volume->end() && it->is_boolean() && it->get<bool>();
}

std::optional<uint64_t> BytesOf(const nlohmann::json* volume, const char* name) {
    if (volume == nullptr)
        return std::nullopt;
    auto it = volume->find(name);
    // Negative or non-integer sizes count as absent, so the caller measures them instead.
    if (it == volume->end() || !it->is_number_integer() || it->get<int64_t>() < 0)
        return std::nullopt;
    return it->get<uint64_t>();
}

}  // namespace

char DriveLetterOf(std::u16string_view path) {
    // Device prefixes are dropped first, so "\\\\?\\E:\\x" and "E:\\x" both give 'E'. "E:x" gives
    // 0 because its third character is not a separator.
    if (path.size() >= 4 && (path.substr(0, 4) == u"\\\\.\\" || path.substr(0, 4) == u"\\\\?\\"))
        path.remove_prefix(4);
    if (path.size() < 2 || !IsLetter(path[0]) || path[1] != u':')
        return 0;
    if (path.size() > 2 && !IsSeparator(path[2]))
        return 0;
    return UpperLetter(path[0]);
}

// --- PosixFileSystem ---

const nlohmann::json* PosixFileSystem::VolumeEntry(char letter) const {
    const nlohmann::json& volume = hv_machine::Volume(machine_.Description(), letter);
    // Anything but an object, including an absent entry, reads as no description.
    return volume.is_object() ? &volume : nullptr;
}

const std::filesystem::path& PosixFileSystem::FolderOf(char letter) const {
    // The folder is cached per letter at index letter - 'A', so letter must be 'A' to 'Z'. Z is
    // the host's root and any other letter is <root>/drives/<lower-case letter>, so 'E' gives
    // <root>/drives/e.
    std::filesystem::path& folder = folders_[letter - 'A'];
    if (folder.empty())
        folder = letter == 'Z' ? std::filesystem::path("/")
                               : machine_.Root() / "drives" / std::string(1, LowerLetter(letter));
    return folder;
}

bool PosixFileSystem::FolderExists(char letter) const {
    // Only a found folder is remembered: false is checked again on each call, so a folder made
    // later is seen.
    if (!folderSeen_[letter - 'A']) {
        std::error_code error;
        folderSeen_[letter - 'A'] = std::filesystem::is_directory(FolderOf(letter), error);
    }
    return folderSeen_[letter - 'A'];
}

std::optional<std::filesystem::path> PosixFileSystem::DriveFolder(char letter) const {
    // A and B never resolve. C and Z always do, and the rest only with a volume entry or an
    // existing folder.
    if (letter < 'C' || letter > 'Z')
        return std::nullopt;
    if (letter == 'Z' || letter == 'C' || VolumeEntry(letter) != nullptr || FolderExists(letter))
        return FolderOf(letter);
    return std::nullopt;
}

bool PosixFileSystem::MakeDriveFolder(char letter) const {
    // Letter 0 is a path without a drive, which needs no folder.
    if (letter == 0 || FolderExists(letter))
        return true;
    std::error_code error;
    std::filesystem::create_directories(FolderOf(letter), error);
    folderSeen_[letter - 'A'] = !error;
    return !error;
}

std::filesystem::path PosixFileSystem::MeasuredFolder(char letter) const {
    // A described volume with no folder yet is measured on the machine root's file system.
    return FolderExists(letter) ? FolderOf(letter) : machine_.Root();
}

uint32_t PosixFileSystem::RefusedCreation(std::u16string_view path) const {
    const nlohmann::json* volume = VolumeEntry(DriveLetterOf(path));
    if (volume == nullptr)
        return 0;
    auto refuse = volume->find("refuseCreate");
    if (refuse == volume->end())
        return 0;
    // A number is used directly as the error code. Otherwise only the three names count, and
    // anything else refuses nothing.
    if (refuse->is_number_unsigned())
        return refuse->get<uint32_t>();
    if (!refuse->is_string())
        return 0;
    const std::string reason = refuse->get<std::string>();
    if (reason == "accessDenied")
        return platform::kErrorAccessDenied;
    if (reason == "writeProtect")
        return platform::kErrorWriteProtect;
    if (reason == "notReady")
        return platform::kErrorNotReady;
    return 0;
}

std::optional<std::filesystem::path> PosixFileSystem::Resolve(std::u16string_view path,
                                                              uint32_t& error) const {
    auto host = machine_.ToHostPath(path);
    char letter = DriveLetterOf(path);
    // An unmappable path and a drive with no folder behind it both report path not found.
    if (host.empty() || (letter != 0 && !DriveFolder(letter))) {
        error = platform::kErrorPathNotFound;
        return std::nullopt;
    }
    error = 0;
    return host;
}

std::optional<std::filesystem::path> PosixFileSystem::ResolveForCreation(std::u16string_view path,
                                                                         uint32_t& error) const {
    // The described refusal is checked first, so even a drive without a folder reports it.
    error = RefusedCreation(path);
    if (error != 0)
        return std::nullopt;
    auto host = Resolve(path, error);
    // The drive's folder is created on the first creation in it.
    if (host && !MakeDriveFolder(DriveLetterOf(path))) {
        error = platform::kErrorPathNotFound;
        return std::nullopt;
    }
    return host;
}

uint32_t PosixFileSystem::MakeDirectory(std::u16string_view path) {
    uint32_t error = 0;
    auto host = ResolveForCreation(path, error);
    if (!host)
        return error;
    if (mkdir(host->c_str(), 0777) != 0)
        return WindowsErrorFromErrno(errno, ErrnoContext::CreateDirectory);
    return 0;
}

bool PosixFileSystem::AppendExclusive(std::u16string_view path, std::string_view bytes) {
    uint32_t error = 0;
    // A path of kMaxPath characters or more is refused before resolving.
    auto host = path.size() < kMaxPath ? ResolveForCreation(path, error) : std::nullopt;
    if (!host)
        return false;
    ScopedFd fd(open(host->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd.IsOpen())
        return false;
    // Without sharing: a file that another holder has locked is not opened at all.
    bool written =
        flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 && WriteAll(fd.Get(), bytes.data(), bytes.size());
    // The close's result counts too, so a write error reported only at close fails the append.
    bool closed = fd.Reset() == 0;
    return written && closed;
}

bool PosixFileSystem::FileExists(std::u16string_view path) {
    uint32_t error = 0;
    auto host = Resolve(path, error);
    struct stat status {};
    // Any entry counts, a folder as much as a file.
    return host && stat(host->c_str(), &status) == 0;
}

bool PosixFileSystem::DirectoryExists(std::u16string_view path) {
    // A search pattern that ends in a separator matches nothing, as FindFirstFileW finds.
    if (path.empty() || IsSeparator(path.back()))
        return false;
    uint32_t error = 0;
    auto host = Resolve(path, error);
    struct stat status {};
    return host && stat(host->c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

uint32_t PosixFileSystem::CreateHiddenFileNew(std::u16string_view path) {
    uint32_t error = 0;
    auto host = ResolveForCreation(path, error);
    if (!host)
        return error;
    // Hidden is an attribute that a Unix file system does not keep.
    ScopedFd fd(open(host->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // O_EXCL makes an existing file fail with EEXIST, which the CreateFile context maps to file
    // exists (80).
    if (!fd.IsOpen())
        return WindowsErrorFromErrno(errno, ErrnoContext::CreateFile);
    return 0;
}

bool PosixFileSystem::RemoveFile(std::u16string_view path) {
    uint32_t error = 0;
    auto host = Resolve(path, error);
    // unlink removes no folder, so a folder path gives false.
    return host && unlink(host->c_str()) == 0;
}

uint32_t PosixFileSystem::DriveType(std::u16string_view root) {
    char letter = RootLetter(root, false);
    if (letter == 0)
        return platform::kDriveNoRootDir;
    if (const nlohmann::json* volume = VolumeEntry(letter)) {
        auto type = volume->find("driveType");
        // A volume entry without driveType is fixed; a driveType that is not a string is unknown.
        if (type == volume->end())
            return platform::kDriveFixed;
        return type->is_string() ? DriveTypeFromName(type->get<std::string>())
                                 : platform::kDriveUnknown;
    }
    // Without an entry, a drive with a folder is fixed and any other drive has no root directory.
    return DriveFolder(letter) ? platform::kDriveFixed : platform::kDriveNoRootDir;
}

std::optional<uint32_t> PosixFileSystem::VolumeFlags(std::u16string_view root) {
    // Unlike DriveType, the root must end in a separator, so "E:" gives no flags.
    char letter = RootLetter(root, true);
    const nlohmann::json* volume = VolumeEntry(letter);
    if (letter == 0 || FlagOf(volume, "volumeInfoFails"))
        return std::nullopt;
    if (!DriveFolder(letter))
        return std::nullopt;
    uint32_t flags = kOrdinaryVolumeFlags;
    struct statvfs status {};
    // Read-only comes from the description's flag or from a host mount that statvfs reports as
    // read-only.
    bool mountedReadOnly =
        statvfs(MeasuredFolder(letter).c_str(), &status) == 0 && (status.f_flag & ST_RDONLY);
    if (FlagOf(volume, "readOnly") || mountedReadOnly)
        flags |= platform::kFileReadOnlyVolume;
    return flags;
}

std::optional<platform::DiskSpace> PosixFileSystem::FreeSpace(std::u16string_view root) {
    // Any path on the drive is accepted here, not only its root.
    char letter = DriveLetterOf(root);
    const nlohmann::json* volume = VolumeEntry(letter);
    if (letter == 0 || FlagOf(volume, "freeSpaceFails"))
        return std::nullopt;
    if (!DriveFolder(letter))
        return std::nullopt;
    auto total = BytesOf(volume, "totalBytes");
    auto free = BytesOf(volume, "freeBytes");
    // Each size from the description is kept and statvfs fills only the missing ones: given
    // totalBytes and no freeBytes, free is f_bfree times f_frsize.
    if (!total || !free) {
        struct statvfs status {};
        if (statvfs(MeasuredFolder(letter).c_str(), &status) != 0)
            return std::nullopt;
        if (!total)
            total = static_cast<uint64_t>(status.f_blocks) * status.f_frsize;
        if (!free)
            free = static_cast<uint64_t>(status.f_bfree) * status.f_frsize;
    }
    return platform::DiskSpace{*total, *free};
}

// --- FileHold ---

FileHold::FileHold(const std::filesystem::path& hostPath) {
    fd_.Reset(open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    // The lock is taken without waiting. When another holder has it, the descriptor is closed
    // again and nothing is held.
    if (fd_.IsOpen() && flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0)
        fd_.Reset();
}

}  // namespace posix_layer
