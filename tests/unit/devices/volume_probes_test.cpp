// The volume probes: drive type, read-only flag and the hidden-file write probe.
#include <gtest/gtest.h>

#include "devices/volume_probes.h"
#include "support/fake_portal_platform.h"

namespace {

class VolumeProbesTest : public ::testing::Test {
  protected:
    test_support::FakePortalPlatform platform;
};

TEST_F(VolumeProbesTest, CdRomIsDecidedByTheFirstCharacterAlone) {
    // Only E is a CD-ROM; no volume is registered for Q.
    platform.files.AddVolume(u'E').driveType = platform::kDriveCdRom;
    platform.files.AddVolume(u'F');

    EXPECT_TRUE(IsCdRomVolume(u"E:\\"));
    // Only the first character of the path is examined, so the text after it does not matter.
    EXPECT_TRUE(IsCdRomVolume(u"Egarbage"));
    EXPECT_FALSE(IsCdRomVolume(u"F:\\"));
    EXPECT_FALSE(IsCdRomVolume(u"Q:\\"));
}

TEST_F(VolumeProbesTest, ReadOnlyOnlyWhenTheFlagIsReported) {
    // The read-only flag is mixed with other bits, and G reports no flags at all, which counts as
    // not read-only.
    platform.files.AddVolume(u'E').flags = platform::kFileReadOnlyVolume | 0x3;
    platform.files.AddVolume(u'F').flags = 0x3;
    platform.files.AddVolume(u'G').flags = std::nullopt;

    EXPECT_TRUE(IsReadOnlyVolume(u"E:\\"));
    EXPECT_FALSE(IsReadOnlyVolume(u"F:\\"));
    EXPECT_FALSE(IsReadOnlyVolume(u"G:\\"));
    // The first flag query is made with the path exactly as given.
    EXPECT_EQ(platform.files.volumeFlagQueries[0], u"E:\\");
}

TEST_F(VolumeProbesTest, WriteProbeMovesPastFilesLeftBehind) {
    platform.files.AddVolume(u'E');
    // Probe names HV0 to HV3 already exist, so the probe moves on to HV4.
    for (int n = 0; n < 4; ++n)
        platform.files.AddFile(u"E:\\hvTmpFile.HV" + text::Decimal(n));

    EXPECT_FALSE(IsWriteProtectedByProbe(u"E:\\"));

    EXPECT_EQ(platform.files.hiddenCreates.back(), u"\\\\.\\E:\\hvTmpFile.HV4");
    EXPECT_EQ(platform.files.removals, std::vector<std::u16string>{u"E:\\hvTmpFile.HV4"});
    EXPECT_FALSE(platform.files.HasFile(u"E:\\hvTmpFile.HV4"));
    EXPECT_TRUE(platform.files.HasFile(u"E:\\hvTmpFile.HV3"));
}

TEST_F(VolumeProbesTest, WriteProbeGivesUpAfterTenNames) {
    platform.files.AddVolume(u'E');
    for (int n = 0; n < 10; ++n)
        platform.files.AddFile(u"E:\\hvTmpFile.HV" + text::Decimal(n));

    // With HV0 to HV9 all present, the probe stops after ten attempts, removes nothing and reports
    // not write-protected.
    EXPECT_FALSE(IsWriteProtectedByProbe(u"E:\\"));
    EXPECT_EQ(platform.files.hiddenCreates.size(), 10u);
    EXPECT_TRUE(platform.files.removals.empty());
}

struct ProbeErrorCase {
    uint32_t createError;
    bool expected;
};

class WriteProbeErrors : public VolumeProbesTest,
                         public ::testing::WithParamInterface<ProbeErrorCase> {};

TEST_P(WriteProbeErrors, OnlyAccessDeniedMeansWriteProtected) {
    platform.files.AddVolume(u'E').createError = GetParam().createError;
    EXPECT_EQ(IsWriteProtectedByProbe(u"E:\\"), GetParam().expected);
    // Any creation error ends the probe after one attempt; only access denied makes the volume
    // write-protected.
    EXPECT_EQ(platform.files.hiddenCreates.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteProbeErrors,
                         ::testing::Values(ProbeErrorCase{platform::kErrorAccessDenied, true},
                                           ProbeErrorCase{platform::kErrorWriteProtect, false},
                                           ProbeErrorCase{platform::kErrorNotReady, false}));

TEST_F(VolumeProbesTest, MissingDriveIsNotWriteProtected) {
    // A letter with no volume is reported as not write-protected.
    EXPECT_FALSE(IsWriteProtectedByProbe(u"Q:\\"));
}

}  // namespace
