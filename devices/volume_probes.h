// Questions about a volume that the device model needs: is it the drive's virtual CD, is it
// read-only, is the unlock tool at its root. Each takes a volume's rootPath ("E:\") and looks only
// at its drive letter. They ask the system each time, so they run when a model is rendered, never
// when a record is built; rendering takes them passed in (VolumeQuestions).
#pragma once

#include <string>
#include <string_view>

#include "devices/device_record.h"
#include "platform/filesystem.h"

// The volume questions of rendering.
class VolumeQuestions {
  public:
    virtual ~VolumeQuestions() = default;
    virtual bool IsCdRom(std::u16string_view rootPath) = 0;
    // Read-only for the portal: flagged so by the file system, or refusing the write probe.
    virtual bool IsReadOnly(std::u16string_view rootPath) = 0;
    virtual bool UnlockToolExists(std::u16string_view toolPath) = 0;
};

// The volume questions answered by a file system.
class FileSystemVolumeQuestions final : public VolumeQuestions {
  public:
    explicit FileSystemVolumeQuestions(platform::IFileSystem& files) : files_(files) {}
    bool IsCdRom(std::u16string_view rootPath) override;
    bool IsReadOnly(std::u16string_view rootPath) override;
    bool UnlockToolExists(std::u16string_view toolPath) override;

  private:
    platform::IFileSystem& files_;
};

// The single questions, asked of the installed platform's file system.
bool IsCdRomVolume(std::u16string_view rootPath);
// The file system flags the volume read-only.
bool IsReadOnlyVolume(std::u16string_view rootPath);
// Creating a new hidden file at the volume's root is refused with access denied.
bool IsWriteProtectedByProbe(std::u16string_view rootPath);

// The drive as its model shows it: an unlocked drive whose only volume is its virtual CD is shown
// without volumes. Asks the CD question of such a drive; called right before its model is
// rendered, and the reconciliation keeps the drive in this form. Without `volumes`, the installed
// platform's file system answers.
DeviceRecord DriveAsShown(const DeviceRecord& record, VolumeQuestions& volumes);
DeviceRecord DriveAsShown(const DeviceRecord& record);
