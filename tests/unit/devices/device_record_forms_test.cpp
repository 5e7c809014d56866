/*
 * Checks the text forms that device records carry and how a RAID member is merged into its target
 * record. The free functions build type and id strings, decimal capacities, volume names with
 * drive letters, root folders and a two-decimal fraction of free space. MakeVolumeRecord combines
 * them for one volume and gives capacity and space as 0 when no disk space is known.
 * MergeRaidMember must append only the member's volumes and stop at DeviceRecord::kMaxVolumes.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/device_record_forms.h"

namespace {

TEST(DeviceRecordFormsTest, TextsHaveThePortalsForms) {
    struct Case {
        std::u16string actual;
        std::u16string expected;
    };
    // Type codes 2 and 6 give the USB prefix and 10 and 11 the TBT prefix. The space fraction is
    // available over total, rounded to two places: 1 of 3 gives 0.33 and 2 of 3 gives 0.67. A zero
    // total gives a bare 0.
    const Case cases[] = {
        {DeviceTypeText(2, u"ABCD", u"0001"), u"USB_ABCD_0001"},
        {DeviceTypeText(6, u"A", u"B"), u"USB_A_B"},
        {DeviceTypeText(10, u"A", u"B"), u"TBT_A_B"},
        {DeviceTypeText(11, u"A", u"B"), u"TBT_A_B"},
        {DeviceIdText(u"USB_A_B", u"S1"), u"USB_A_B_S1"},
        {DeviceIdText(u"USB_A_B", u""), u"USB_A_B_"},
        {CapacityText(0), u"0"},
        {CapacityText(18446744073709551615ull), u"18446744073709551615"},
        {VolumeNameText(u"Data", u'E'), u"Data (E:)"},
        {VolumeNameText(u"", u'E'), u" (E:)"},
        {VolumeRootFolder(u'E'), u"E:\\"},
        {SpaceAvailableText(250, 1000), u"0.25"},
        {SpaceAvailableText(1, 3), u"0.33"},
        {SpaceAvailableText(2, 3), u"0.67"},
        {SpaceAvailableText(1000, 1000), u"1.00"},
        {SpaceAvailableText(0, 1000), u"0.00"},
        {SpaceAvailableText(0, 0), u"0"},
        {SpaceAvailableText(5, 0), u"0"},
        {SpaceAvailableText(1940352294912, 2000363188224), u"0.97"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(DeviceRecordFormsTest, VolumeFromALabelAndItsSpace) {
    // DiskSpace holds the total first and the free space second: 1000 free of 4000 gives 0.25.
    VolumeRecord volume = MakeVolumeRecord(u'F', u"Backup", platform::DiskSpace{4000, 1000});
    EXPECT_EQ(volume.rootPath, u"F:\\");
    EXPECT_EQ(volume.volumeName, u"Backup (F:)");
    EXPECT_EQ(volume.capacity, u"4000");
    EXPECT_EQ(volume.spaceAvailable, u"0.25");

    volume = MakeVolumeRecord(u'G', u"", std::nullopt);
    EXPECT_EQ(volume.volumeName, u" (G:)");
    EXPECT_EQ(volume.capacity, u"0");
    EXPECT_EQ(volume.spaceAvailable, u"0");
}

// Builds a record with count volumes whose letters are first plus k modulo 26, with no known disk
// space.
DeviceRecord RecordWithVolumes(char16_t first, uint32_t count) {
    DeviceRecord record;
    record.type = u"USB_A_B";
    record.serial = u"S";
    record.deviceId = u"USB_A_B_S";
    record.capacity = u"500";
    for (uint32_t k = 0; k < count; ++k) {
        record.volumes.push_back(
            MakeVolumeRecord(static_cast<char16_t>(first + k % 26), u"", std::nullopt));
    }
    return record;
}

TEST(DeviceRecordFormsTest, MergeAppendsTheMembersVolumesAndNothingElse) {
    DeviceRecord target = RecordWithVolumes(u'E', 1);
    DeviceRecord member = RecordWithVolumes(u'F', 2);
    member.type = u"TBT_X_Y";
    member.capacity = u"9";
    member.locked = 1;
    // The target keeps its own type, capacity and lock state; only the member's volumes are
    // appended after its own.
    MergeRaidMember(target, member);
    ASSERT_EQ(target.volumes.size(), 3u);
    EXPECT_EQ(target.volumes[0].rootPath, u"E:\\");
    EXPECT_EQ(target.volumes[1].rootPath, u"F:\\");
    EXPECT_EQ(target.volumes[2].rootPath, u"G:\\");
    EXPECT_EQ(target.type, u"USB_A_B");
    EXPECT_EQ(target.capacity, u"500");
    EXPECT_EQ(target.locked, 0);
}

TEST(DeviceRecordFormsTest, MergeNeverPassesSixtyFourVolumes) {
    DeviceRecord target = RecordWithVolumes(u'A', 40);
    DeviceRecord member = RecordWithVolumes(u'C', 30);
    MergeRaidMember(target, member);
    // 40 plus 30 exceeds the limit, so only the member's first 24 volumes fit, at indices 40 to
    // 63.
    ASSERT_EQ(target.volumes.size(), DeviceRecord::kMaxVolumes);
    EXPECT_EQ(target.volumes[40].rootPath, u"C:\\");  // the member's first ones are kept
    EXPECT_EQ(target.volumes[63].rootPath, member.volumes[23].rootPath);

    // A target already at the limit takes no more volumes.
    MergeRaidMember(target, RecordWithVolumes(u'Z', 1));
    EXPECT_EQ(target.volumes.size(), DeviceRecord::kMaxVolumes);
}

}  // namespace
