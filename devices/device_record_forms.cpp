/*
 * Builds the portal texts of a drive and its volumes from raw values, and folds a set member's
 * volumes into one record. The type prefix depends on the device class, and the identity joins the
 * type and serial. MakeVolumeRecord combines the root folder, name and size texts, and uses "0"
 * for the sizes when the free-space query gave nothing.
 */
#include "devices/device_record_forms.h"

#include <cstdio>

#include "base/text.h"

namespace {

// Device classes that get the TBT_ prefix in DeviceTypeText; every other class gets USB_.
constexpr uint16_t kThunderboltClasses[] = {10, 11};

bool IsThunderbolt(uint16_t deviceClass) {
    for (uint16_t c : kThunderboltClasses) {
        if (c == deviceClass)
            return true;
    }
    return false;
}

}  // namespace

std::u16string DeviceTypeText(uint16_t deviceClass, std::u16string_view part1,
                              std::u16string_view part2) {
    // For example, class 10 with the parts A and B gives "TBT_A_B", and class 3 gives "USB_A_B".
    std::u16string type = IsThunderbolt(deviceClass) ? u"TBT_" : u"USB_";
    type.append(part1);
    type.push_back(u'_');
    type.append(part2);
    return type;
}

std::u16string DeviceIdText(std::u16string_view type, std::u16string_view serial) {
    std::u16string id(type);
    id.push_back(u'_');
    id.append(serial);
    return id;
}

std::u16string CapacityText(uint64_t bytes) {
    return text::DecimalU(bytes);
}

// For example, the label Data and the letter E give "Data (E:)".
std::u16string VolumeNameText(std::u16string_view label, char16_t letter) {
    std::u16string name(label);
    name.append(u" (");
    name.push_back(letter);
    name.append(u":)");
    return name;
}

std::u16string VolumeRootFolder(char16_t letter) {
    std::u16string root(1, letter);
    root.append(u":\\");
    return root;
}

std::u16string SpaceAvailableText(uint64_t totalFreeBytes, uint64_t totalBytes) {
    // A ratio over an empty volume would print "nan" or "inf" into the portal's JSON.
    if (totalBytes == 0)
        return u"0";
    char buffer[64];
    // Two decimals of the free fraction: 25 free bytes of 100 print as "0.25".
    std::snprintf(buffer, sizeof buffer, "%.2f",
                  static_cast<double>(totalFreeBytes) / static_cast<double>(totalBytes));
    return text::U(buffer);
}

VolumeRecord MakeVolumeRecord(char16_t letter, std::u16string_view label,
                              const std::optional<platform::DiskSpace>& space) {
    VolumeRecord volume;
    volume.rootPath = VolumeRootFolder(letter);
    volume.volumeName = VolumeNameText(label, letter);
    if (space.has_value()) {
        volume.capacity = CapacityText(space->totalBytes);
        volume.spaceAvailable = SpaceAvailableText(space->totalFreeBytes, space->totalBytes);
    } else {
        // A failed query gives both sizes as "0", the same text an empty volume gets for its free
        // space.
        volume.capacity = std::u16string(u"0");
        volume.spaceAvailable = std::u16string(u"0");
    }
    return volume;
}

void MergeRaidMember(DeviceRecord& target, const DeviceRecord& member) {
    for (const VolumeRecord& volume : member.volumes) {
        // The limit is checked before each append: a target holding 60 volumes takes only 4 of a
        // member's 10.
        if (target.volumes.size() >= DeviceRecord::kMaxVolumes)
            break;
        target.volumes.push_back(volume);
    }
}
