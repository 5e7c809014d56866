#include "devices/volume_probes.h"

#include <array>

#include "devices/drive_lock.h"
#include "platform/platform.h"

namespace {

// Probe file names run from hvTmpFile.HV0 to hvTmpFile.HV9; a file left behind by an earlier
// probe whose delete failed only moves the probe on to the next number.
constexpr int kProbeFileCount = 10;

// The drive letter of a root path: its first character (none for an empty path).
std::u16string_view DriveLetter(std::u16string_view rootPath) {
    return rootPath.substr(0, 1);
}

// "<L>:\" from a root path's letter, kept in place (no allocation on every question).
class RootFolder {
  public:
    explicit RootFolder(std::u16string_view rootPath) {
        size_ = DriveLetter(rootPath).copy(text_.data(), 1);
        text_[size_++] = u':';
        text_[size_++] = u'\\';
    }
    std::u16string_view Path() const { return {text_.data(), size_}; }

  private:
    std::array<char16_t, 3> text_{};
    size_t size_ = 0;
};

// "\\.\<L>:\hvTmpFile.HV<n>" as the probe file is created, and from its letter on as it is
// removed ("<L>:\hvTmpFile.HV<n>").
class ProbeFilePath {
  public:
    explicit ProbeFilePath(std::u16string_view rootPath) {
        Append(u"\\\\.\\");
        removedFrom_ = size_;
        Append(DriveLetter(rootPath));
        Append(u":\\hvTmpFile.HV0");
    }
    void Number(int number) { text_[size_ - 1] = static_cast<char16_t>(u'0' + number); }
    std::u16string_view AsCreated() const { return {text_.data(), size_}; }
    std::u16string_view AsRemoved() const { return AsCreated().substr(removedFrom_); }

  private:
    void Append(std::u16string_view part) { size_ += part.copy(text_.data() + size_, part.size()); }

    std::array<char16_t, 24> text_{};
    size_t size_ = 0;
    size_t removedFrom_ = 0;
};

bool IsCdRom(platform::IFileSystem& files, std::u16string_view rootPath) {
    return files.DriveType(RootFolder(rootPath).Path()) == platform::kDriveCdRom;
}

bool IsFlaggedReadOnly(platform::IFileSystem& files, std::u16string_view rootPath) {
    auto flags = files.VolumeFlags(RootFolder(rootPath).Path());
    return flags.has_value() && (*flags & platform::kFileReadOnlyVolume) != 0;
}

bool RefusesWriteProbe(platform::IFileSystem& files, std::u16string_view rootPath) {
    ProbeFilePath probe(rootPath);
    uint32_t lastError = 0;
    for (int number = 0; number < kProbeFileCount; ++number) {
        probe.Number(number);
        lastError = files.CreateHiddenFileNew(probe.AsCreated());
        if (lastError == platform::kErrorSuccess) {
            files.RemoveFile(probe.AsRemoved());
            return false;
        }
        if (lastError != platform::kErrorFileExists)
            break;
    }
    return lastError == platform::kErrorAccessDenied;
}

platform::IFileSystem& PlatformFiles() {
    return *platform::Get().files;
}

}  // namespace

bool FileSystemVolumeQuestions::IsCdRom(std::u16string_view rootPath) {
    return ::IsCdRom(files_, rootPath);
}

bool FileSystemVolumeQuestions::IsReadOnly(std::u16string_view rootPath) {
    return IsFlaggedReadOnly(files_, rootPath) || RefusesWriteProbe(files_, rootPath);
}

bool FileSystemVolumeQuestions::UnlockToolExists(std::u16string_view toolPath) {
    return files_.FileExists(toolPath);
}

bool IsCdRomVolume(std::u16string_view rootPath) {
    return IsCdRom(PlatformFiles(), rootPath);
}

bool IsReadOnlyVolume(std::u16string_view rootPath) {
    return IsFlaggedReadOnly(PlatformFiles(), rootPath);
}

bool IsWriteProtectedByProbe(std::u16string_view rootPath) {
    return RefusesWriteProbe(PlatformFiles(), rootPath);
}

DeviceRecord DriveAsShown(const DeviceRecord& record, VolumeQuestions& volumes) {
    DeviceRecord shown = record;
    if (drive_lock::MayHideCdVolume(shown) && volumes.IsCdRom(shown.volumes[0].rootPath))
        shown.volumes.clear();
    return shown;
}

DeviceRecord DriveAsShown(const DeviceRecord& record) {
    FileSystemVolumeQuestions volumes(PlatformFiles());
    return DriveAsShown(record, volumes);
}
