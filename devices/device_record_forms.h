// The texts of a DeviceRecord as the portal shows them (still unescaped), and the folding of a
// multi-drive set's members into one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/device_record.h"
#include "platform/filesystem.h"

// "USB_<part1>_<part2>"; "TBT_<part1>_<part2>" for the Thunderbolt classes 10 and 11.
std::u16string DeviceTypeText(uint16_t deviceClass, std::u16string_view part1,
                              std::u16string_view part2);
// "<type>_<serial>": the drive's identity for the reconciliation and its notifications.
std::u16string DeviceIdText(std::u16string_view type, std::u16string_view serial);
// A byte count in decimal ("%llu").
std::u16string CapacityText(uint64_t bytes);

// "<label> (<L>:)"; an empty label leaves the leading blank.
std::u16string VolumeNameText(std::u16string_view label, char16_t letter);
// "<L>:\": the root folder, as the free-space query takes it and the volume record keeps it.
std::u16string VolumeRootFolder(char16_t letter);
// totalFree / total as "%.2lf". A volume that reports 0 bytes in all gets "0".
std::u16string SpaceAvailableText(uint64_t totalFreeBytes, uint64_t totalBytes);

// One volume of letter L from its label and its free-space query (nullopt when the query failed:
// both sizes are then "0").
VolumeRecord MakeVolumeRecord(char16_t letter, std::u16string_view label,
                              const std::optional<platform::DiskSpace>& space);

// Appends the member's volumes after the target's. The target never passes
// DeviceRecord::kMaxVolumes: volumes beyond it are left out. No other field of the target changes.
void MergeRaidMember(DeviceRecord& target, const DeviceRecord& member);
