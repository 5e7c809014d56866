#include "devices/volume_probes.h"

#include "common/text.h"
#include "devices/drive_lock.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

namespace {

// Probe file names run from hvTmpFile.HV0 to hvTmpFile.HV9; a file left behind by an earlier
// probe whose delete failed only moves the probe on to the next number.
constexpr int kProbeFileCount = 10;

std::u16string DriveLetter(const std::u16string& rootPath) {
    return rootPath.substr(0, 1);
}

std::u16string RootFolder(const std::u16string& rootPath) {
    return DriveLetter(rootPath) + u":\\";
}

std::u16string ProbeFileName(int number) {
    return u"hvTmpFile.HV" + text::Decimal(number);
}

}  // namespace

bool IsCdRomVolume(std::u16string rootPath) {
    return platform::Get().files->DriveType(RootFolder(rootPath)) == platform::kDriveCdRom;
}

bool IsReadOnlyVolume(std::u16string rootPath) {
    auto flags = platform::Get().files->VolumeFlags(RootFolder(rootPath));
    return flags.has_value() && (*flags & platform::kFileReadOnlyVolume) != 0;
}

bool IsWriteProtectedByProbe(std::u16string rootPath) {
    platform::IFileSystem& files = *platform::Get().files;
    std::u16string letter = DriveLetter(rootPath);
    uint32_t lastError = 0;
    for (int number = 0; number < kProbeFileCount; ++number) {
        lastError = files.CreateHiddenFileNew(u"\\\\.\\" + letter + u":\\" + ProbeFileName(number));
        if (lastError == platform::kErrorSuccess) {
            files.RemoveFile(letter + u":\\" + ProbeFileName(number));
            return false;
        }
        if (lastError != platform::kErrorFileExists)
            break;
    }
    return lastError == platform::kErrorAccessDenied;
}

DeviceRecord DriveAsShown(const DeviceRecord& record) {
    DeviceRecord shown = record;
    if (drive_lock::MayHideCdVolume(shown) && IsCdRomVolume(shown.volumes[0].rootPath))
        shown.volumes.clear();
    return shown;
}
