/*
 * Turns the drive service's collection into a snapshot, reading it one item at a time through an
 * IEnumVARIANT enumerator. Each item is queried for IDrive and filtered by device class. The drive
 * then gets a saved-password unlock attempt, after which its flags, identity, capacity and volumes
 * are read into a fresh DeviceRecord. Set members are merged by serial into the record already in
 * the snapshot. Only a failing GetDevices gives nullopt; any later failure either drops that one
 * drive or leaves a field at its default.
 */
#include "app/device_poll.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "com/com_guards.h"
#include "com/drive_data_layout.h"
#include "com/drive_service.h"
#include "com/safe_array_bytes.h"
#include "devices/device_record_forms.h"
#include "devices/drive_lock.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "service/saved_password_unlock.h"

namespace {

// A class not in this list drops the drive before the unlock attempt or any other read.
constexpr uint16_t kAcceptedDeviceClasses[] = {2, 3, 4, 5, 6, 10, 11};
constexpr USHORT kTemperatureHot = 2;

using Snapshot = std::vector<DeviceRecord>;

bool IsAcceptedDeviceClass(USHORT deviceClass) {
    for (uint16_t accepted : kAcceptedDeviceClasses) {
        if (accepted == deviceClass)
            return true;
    }
    return false;
}

// Gives nullopt only when the call fails; a successful call yields its text even if empty, so
// callers must test emptiness themselves.
template <typename Getter>
std::optional<std::u16string> ReadString(Getter getter) {
    BstrOut value;
    if (FAILED(getter(value.Out())))
        return std::nullopt;
    return value.Text();
}

// Whether the drive's RAID status says its set is bad: a byte array long enough to hold the flag,
// with the flag set. An array of wider elements says nothing.
bool RaidStatusBad(SAFEARRAY* status) {
    // The buffer is zero-filled and sized to the end of the kRaidBad field; the checks
    // short-circuit from left to right, so no copy is tried on a null array or on elements wider
    // than one byte.
    std::array<uint8_t, drive_data::kRaidBad.End()> bytes{};
    return status != nullptr && SafeArrayGetElemsize(status) == 1 &&
           CopyArrayBytes(status, bytes) && drive_data::ParseRaidBad(bytes);
}

// Each flag is written only when its call succeeds, so a failed read leaves the field as the fresh
// record had it.
void ReadFlags(IDrive& drive, DeviceRecord& record) {
    USHORT temperature = 0;
    if (SUCCEEDED(drive.GetTemperatureState(&temperature)))
        record.temperatureHot = temperature == kTemperatureHot;
    VARIANT_BOOL value = VARIANT_FALSE;
    if (SUCCEEDED(drive.IsPasswordProtected(&value)))
        record.passwordProtected = value == VARIANT_TRUE;
    value = VARIANT_FALSE;
    if (SUCCEEDED(drive.IsLocked(&value)))
        record.locked = value == VARIANT_TRUE;

    // raidBad is reset first; RaidStatusReadable sees the record as filled so far, with its flags
    // but not yet its identity.
    record.raidBad = false;
    if (drive_lock::RaidStatusReadable(record)) {
        SafeArrayOut status;
        if (SUCCEEDED(drive.GetRaidStatus(status.Out())))
            record.raidBad = RaidStatusBad(status.get());
    }
}

// Type, serial, name and firmware; false when the drive must be left out.
bool ReadIdentity(IDrive& drive, USHORT deviceClass, DeviceRecord& record) {
    auto part1 = ReadString([&](BSTR* out) { return drive.GetTypePart1(out); });
    auto part2 = ReadString([&](BSTR* out) { return drive.GetTypePart2(out); });
    // Both type parts must be readable and non-empty, or the drive is left out.
    if (!part1 || !part2 || part1->empty() || part2->empty())
        return false;
    record.type = DeviceTypeText(deviceClass, *part1, *part2);

    BstrOut serial;
    HRESULT serialResult = drive.GetSerialNumber(serial.Out());
    // The serial and the deviceId built from it are stored even when the call fails, but ReadDrive
    // then discards the whole record.
    record.serial = serial.Text();
    record.deviceId = DeviceIdText(record.type, record.serial);
    if (FAILED(serialResult))
        return false;

    auto name = ReadString([&](BSTR* out) { return drive.GetDisplayName(out); });
    auto firmware = ReadString([&](BSTR* out) { return drive.GetFirmwareVersion(out); });
    // The name and the firmware may be empty, but both must be readable.
    if (!name || !firmware)
        return false;
    record.name = std::move(*name);
    record.firmware = std::move(*firmware);
    return true;
}

// Only ASCII letters pass; letters from other scripts are rejected.
bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::u16string ReadVolumeLabel(IDrive& drive, char16_t letter) {
    BstrOut letterText(std::u16string_view(&letter, 1));
    auto label = ReadString([&](BSTR* out) { return drive.GetVolumeLabel(letterText.get(), out); });
    // A failed label read gives an empty label, and the volume is still listed.
    return label.value_or(u"");
}

void ReadVolumes(IDrive& drive, DeviceRecord& record) {
    BstrOut letters;
    // The list is cleared first, so a failing GetDriveLetters leaves the drive with no volumes.
    record.volumes.clear();
    if (FAILED(drive.GetDriveLetters(letters.Out())))
        return;
    for (char16_t letter : letters.Text()) {
        // Skipped characters do not count toward the limit; for the letters u"E,F" the comma is
        // passed over and two volumes result.
        if (record.volumes.size() == DeviceRecord::kMaxVolumes)
            break;
        // Anything but a letter would end up inside the portal's JSON and its probe paths.
        if (!IsDriveLetter(letter))
            continue;
        std::u16string label = ReadVolumeLabel(drive, letter);
        std::optional<platform::DiskSpace> space =
            platform::Get().files->FreeSpace(VolumeRootFolder(letter));
        record.volumes.push_back(MakeVolumeRecord(letter, label, space));
    }
}

// Returns the first record whose serial matches exactly.
DeviceRecord* FindBySerial(Snapshot& snapshot, const std::u16string& serial) {
    for (DeviceRecord& record : snapshot) {
        if (record.serial == serial)
            return &record;
    }
    return nullptr;
}

// Appends the record, or folds a set member into the record of its set.
void AddToSnapshot(IDrive& drive, DeviceRecord record, Snapshot& snapshot) {
    VARIANT_BOOL member = VARIANT_FALSE;
    // A failing IsRaidMember counts the drive as standalone.
    if (FAILED(drive.IsRaidMember(&member)) || member != VARIANT_TRUE) {
        snapshot.push_back(std::move(record));
        return;
    }
    // Any later member with the same serial is merged into the set's record, and its own record is
    // discarded.
    if (DeviceRecord* set = FindBySerial(snapshot, record.serial)) {
        MergeRaidMember(*set, record);
        return;
    }
    // The first member seen becomes the set's record, with its capacity replaced by the set's
    // capacity. If that read fails, the member is dropped, and the next member with the same
    // serial takes its place. For example, with two members of serial S, the first becomes the
    // record and the second is merged into it.
    ULONGLONG raidCapacity = 0;
    if (FAILED(drive.GetRaidCapacity(&raidCapacity)))
        return;
    record.capacity = CapacityText(raidCapacity);
    snapshot.push_back(std::move(record));
}

void ReadDrive(IDrive& drive, Snapshot& snapshot) {
    USHORT deviceClass = 0;
    if (FAILED(drive.GetDeviceClass(&deviceClass)) || !IsAcceptedDeviceClass(deviceClass))
        return;
    DeviceRecord record;

    // A drive the unlock opens reads as unlocked below.
    UnlockWithSavedPassword(&drive);

    ReadFlags(drive, record);
    if (!ReadIdentity(drive, deviceClass, record))
        return;
    ULONGLONG capacity = 0;
    // A failed capacity read is shown as CapacityText(0) rather than dropping the drive.
    record.capacity = CapacityText(SUCCEEDED(drive.GetCapacity(&capacity)) ? capacity : 0);
    ReadVolumes(drive, record);
    AddToSnapshot(drive, std::move(record), snapshot);
}

// The enumerator's items hold each drive's automation interface; anything else is skipped.
void ReadItem(VARIANT& item, Snapshot& snapshot) {
    // Both variant types keep their pointer in the same union slot, which is read here as punkVal.
    if ((item.vt != VT_DISPATCH && item.vt != VT_UNKNOWN) || item.punkVal == nullptr)
        return;
    ComRef<IDrive> drive;
    if (FAILED(item.punkVal->QueryInterface(IID_IDrive, drive.OutVoid())) || !drive)
        return;
    ReadDrive(*drive.get(), snapshot);
}

void ReadDrives(IDriveCollection& devices, Snapshot& snapshot) {
    LONG count = 0;
    // A failed count counts as zero. The count only decides whether to enumerate; the loop itself
    // runs until Next fails or fetches nothing.
    if (FAILED(devices.GetCount(&count)))
        count = 0;
    if (count <= 0)
        return;

    ComRef<IUnknown> enumeratorObject;
    if (FAILED(devices.GetEnumerator(enumeratorObject.Out())) || !enumeratorObject)
        return;
    ComRef<IEnumVARIANT> enumerator;
    if (FAILED(enumeratorObject->QueryInterface(IID_IEnumVARIANT, enumerator.OutVoid())) ||
        !enumerator) {
        return;
    }
    // The enumerator is rewound to its first item; the result of Reset is not checked.
    enumerator->Reset();
    for (;;) {
        // A new VariantItem is made on each pass, so each fetched item lives only for its own
        // iteration.
        VariantItem item;
        ULONG fetched = 0;
        if (FAILED(enumerator->Next(1, item.get(), &fetched)) || fetched == 0)
            break;
        ReadItem(*item.get(), snapshot);
    }
}

}  // namespace

// Keeps a lost connection apart from an empty list. A successful GetDevices with no collection
// gives an empty snapshot, which the reconciliation takes as meaning no drives at all.
std::optional<std::vector<DeviceRecord>> ReadDriveService(IDriveService& service) {
    ComRef<IDriveCollection> devices;
    if (FAILED(service.GetDevices(devices.Out())))
        return std::nullopt;
    Snapshot snapshot;
    if (devices)
        ReadDrives(*devices.get(), snapshot);
    return snapshot;
}
