// IFileSystem on Win32: directories, the log's exclusive append, existence tests, the hidden-file
// write probe and the volume queries, each one Win32 call as the agent makes it.
#include <windows.h>
// windows.h first: shlwapi.h relies on its types.
#include <shlwapi.h>

#include <algorithm>
#include <memory>
#include <string>

#include "win32/scoped_handle.h"
#include "win32/wide_text.h"
#include "win32/win32_layer.h"

namespace win32_layer {
namespace {

// The agent's paths are not long-path aware: MAX_PATH characters or more never open.
constexpr size_t kMaxOpenablePathLength = MAX_PATH - 1;
// Both the label and the file-system name get 256 wide characters; VolumeFlags uses neither of
// them.
constexpr DWORD kVolumeTextCapacity = 256;

// Windows error numbers cross the platform interface unchanged: here nothing needs mapping.
uint32_t LastError() {
    return ::GetLastError();
}

// WriteFile may write fewer bytes than asked, so this loops until all are written. Each call asks
// for at most 1 GiB (1 << 30) so the count fits a DWORD: 3 GiB takes at least three calls. A call
// that writes 0 bytes counts as failure, so the loop cannot spin forever.
bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

class Win32FileSystem final : public platform::IFileSystem {
  public:
    uint32_t MakeDirectory(std::u16string_view path) override {
        // Returns 0 on success, otherwise the Windows error, such as ERROR_ALREADY_EXISTS for a
        // folder that is already there.
        return ::CreateDirectoryW(WideText(path).get(), nullptr) ? platform::kErrorSuccess
                                                                 : LastError();
    }

    bool AppendExclusive(std::u16string_view path, std::string_view bytes) override {
        const WideText file(path);
        // With MAX_PATH at 260, any path longer than 259 characters fails here without a Win32
        // call.
        if (file.size() > kMaxOpenablePathLength) {
            return false;
        }
        // Share mode 0 makes the open fail while any other handle is open on the file, so
        // concurrent appends fail instead of interleaving; OPEN_ALWAYS creates a missing file.
        ScopedHandle handle(::CreateFileW(file.get(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle.IsOpen()) {
            return false;
        }
        // OPEN_ALWAYS leaves the position at the start, so without this seek the bytes would
        // overwrite the log's beginning.
        const bool atEnd =
            ::SetFilePointer(handle.Get(), 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER;
        const bool written = atEnd && WriteAll(handle.Get(), bytes);
        // The handle is closed explicitly so that a failed close also makes the append report
        // false.
        const bool closed = handle.Reset() != FALSE;
        return written && closed;
    }

    bool FileExists(std::u16string_view path) override {
        return ::PathFileExistsW(WideText(path).get()) != FALSE;
    }

    bool DirectoryExists(std::u16string_view path) override {
        WIN32_FIND_DATAW found{};
        // Looks up the path's own entry: a missing path gives false, and so does a path that names
        // a file.
        const ScopedFindHandle search(::FindFirstFileW(WideText(path).get(), &found));
        if (!search.IsOpen()) {
            return false;
        }
        return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    uint32_t CreateHiddenFileNew(std::u16string_view path) override {
        // CREATE_NEW fails when the file already exists; on success the empty hidden file stays on
        // disk and is only closed here, so the caller removes it with RemoveFile.
        const ScopedHandle handle(::CreateFileW(WideText(path).get(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (!handle.IsOpen()) {
            return LastError();
        }
        return platform::kErrorSuccess;
    }

    bool RemoveFile(std::u16string_view path) override {
        return ::DeleteFileW(WideText(path).get()) != FALSE;
    }

    uint32_t DriveType(std::u16string_view root) override {
        // The GetDriveTypeW code (DRIVE_FIXED, DRIVE_REMOTE and so on) passes through as a number.
        return ::GetDriveTypeW(WideText(root).get());
    }

    std::optional<uint32_t> VolumeFlags(std::u16string_view root) override {
        wchar_t label[kVolumeTextCapacity] = {};
        wchar_t fileSystem[kVolumeTextCapacity] = {};
        DWORD serial = 0;
        DWORD maxComponentLength = 0;
        DWORD flags = 0;
        // Only the flags are returned; the label, serial, component length and file-system name
        // are discarded.
        if (!::GetVolumeInformationW(WideText(root).get(), label, kVolumeTextCapacity, &serial,
                                     &maxComponentLength, &flags, fileSystem,
                                     kVolumeTextCapacity)) {
            return std::nullopt;
        }
        return flags;
    }

    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view root) override {
        ULARGE_INTEGER freeToCaller{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER totalFree{};
        if (!::GetDiskFreeSpaceExW(WideText(root).get(), &freeToCaller, &total, &totalFree)) {
            return std::nullopt;
        }
        // freeToCaller, which reflects per-user quotas, is dropped: DiskSpace gets the volume's
        // total and total free bytes.
        return platform::DiskSpace{total.QuadPart, totalFree.QuadPart};
    }
};

}  // namespace

std::unique_ptr<platform::IFileSystem> MakeFileSystem() {
    return std::make_unique<Win32FileSystem>();
}

}  // namespace win32_layer
