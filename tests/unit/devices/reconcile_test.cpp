// The reconciliation as the portal hears it: which drives are posted, put and deleted, in which
// order, and what the reported list keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/reconcile.h"
#include "portal/portal_client.h"
#include "support/fake_portal_platform.h"

namespace {

using test_support::AddVolumes;
using test_support::FakePipe;
using test_support::MakeDrive;
using test_support::MakeVolume;

class ReconcileTest : public ::testing::Test {
  protected:
    // Registers volumes E to H on the fake file system, so volume probes for these letters find a
    // drive.
    ReconcileTest() {
        for (char16_t letter = u'E'; letter <= u'H'; ++letter)
            platform.files.AddVolume(letter);
    }

    // Runs one reconciliation over copies of the records and returns its messages as
    // "kind deviceId".
    std::vector<std::string> Reconcile(std::vector<DeviceRecord*> records) {
        // Clears earlier requests so the returned messages, and any later Bodies() call, cover
        // this pass only.
        platform.pipe.requests.clear();
        std::vector<DeviceRecord> snapshot;
        // Passes copies, so the reconciler never holds the test's own records; the tests then
        // check that the reported list has its own copies.
        for (const DeviceRecord* record : records)
            snapshot.push_back(*record);
        devices.ReconcileDevices(client, snapshot);
        std::vector<std::string> messages;
        for (const std::string& body : platform.pipe.Bodies()) {
            // Each message becomes its kind and deviceId, for example device.post USB_ABCD_0001_A.
            messages.push_back(FakePipe::KindOf(body) + " " +
                               FakePipe::Between(body, "\"deviceId\": \"", "\""));
        }
        return messages;
    }

    std::vector<std::u16string> ReportedIds() const {
        std::vector<std::u16string> ids;
        for (const DeviceRecord& record : Reported())
            ids.push_back(record.deviceId);
        return ids;
    }

    const std::vector<DeviceRecord>& Reported() const { return devices.ReportedDevices(); }

    // A standard drive with the given serial and a single volume on E.
    static DeviceRecord Drive(std::u16string serial) {
        DeviceRecord record = MakeDrive(std::move(serial));
        AddVolumes(record, {MakeVolume(u'E')});
        return record;
    }

    test_support::FakePortalPlatform platform;
    DeviceReconciler devices;
    PortalClient client;
};

TEST_F(ReconcileTest, NothingToTellSendsNothing) {
    EXPECT_TRUE(Reconcile({}).empty());
    EXPECT_TRUE(Reported().empty());
}

TEST_F(ReconcileTest, NewDriveIsPostedAndCopiedWhole) {
    DeviceRecord drive = Drive(u"A");
    drive.temperatureHot = 0;
    // A second volume on F lets the copy be checked for every volume, not just the first.
    AddVolumes(drive, {MakeVolume(u'F', u"More")});

    EXPECT_EQ(Reconcile({&drive}), std::vector<std::string>{"device.post USB_ABCD_0001_A"});

    ASSERT_EQ(Reported().size(), 1u);
    const DeviceRecord& copy = Reported()[0];
    // The reported entry is a separate object with equal values; passwordProtected is expected as
    // 1 although the test never sets it.
    EXPECT_NE(&copy, &drive);
    EXPECT_EQ(copy.deviceId, drive.deviceId);
    EXPECT_EQ(copy.type, drive.type);
    EXPECT_EQ(copy.serial, drive.serial);
    EXPECT_EQ(copy.name, drive.name);
    EXPECT_EQ(copy.firmware, drive.firmware);
    EXPECT_EQ(copy.capacity, drive.capacity);
    EXPECT_EQ(copy.passwordProtected, 1);
    EXPECT_EQ(copy.volumes.size(), 2u);
    EXPECT_EQ(copy.volumes[1].volumeName, u"More (F:)");
    EXPECT_EQ(copy.volumes[1].rootPath, u"F:\\");
}

TEST_F(ReconcileTest, EveryDepartedDriveIsDeletedInListOrder) {
    DeviceRecord a = Drive(u"A"), b = Drive(u"B"), c = Drive(u"C");
    Reconcile({&a, &b, &c});

    // Deletions follow the order of the reported list: A, B, then C.
    EXPECT_EQ(Reconcile({}), (std::vector<std::string>{"device.delete USB_ABCD_0001_A",
                                                       "device.delete USB_ABCD_0001_B",
                                                       "device.delete USB_ABCD_0001_C"}));
    EXPECT_TRUE(Reported().empty());
}

TEST_F(ReconcileTest, DepartedNeighboursAreBothRemoved) {
    DeviceRecord a = Drive(u"A"), b = Drive(u"B"), c = Drive(u"C"), d = Drive(u"D");
    Reconcile({&a, &b, &c, &d});

    // The current list holds D and A in reverse order. B and C between them are both deleted, and
    // the reported list keeps its own order, A then D.
    EXPECT_EQ(Reconcile({&d, &a}), (std::vector<std::string>{"device.delete USB_ABCD_0001_B",
                                                             "device.delete USB_ABCD_0001_C"}));
    EXPECT_EQ(ReportedIds(), (std::vector<std::u16string>{u"USB_ABCD_0001_A", u"USB_ABCD_0001_D"}));
}

TEST_F(ReconcileTest, NewAndChangedDrivesComeBeforeDepartedOnes) {
    DeviceRecord a = Drive(u"A"), b = Drive(u"B");
    Reconcile({&a});
    a.firmware = u"2.000";

    // Messages follow the current list's order, B then A, while the reported list keeps A where it
    // was and appends B.
    EXPECT_EQ(Reconcile({&b, &a}), (std::vector<std::string>{"device.post USB_ABCD_0001_B",
                                                             "device.put USB_ABCD_0001_A"}));
    EXPECT_EQ(ReportedIds(), (std::vector<std::u16string>{u"USB_ABCD_0001_A", u"USB_ABCD_0001_B"}));
}

TEST_F(ReconcileTest, NameOrPasswordChangeAloneSendsNothingAndKeepsTheFirstValues) {
    DeviceRecord drive = Drive(u"A");
    Reconcile({&drive});
    // Name and password flag are not compared, so these changes alone send nothing and the stored
    // copy keeps the first values.
    drive.name = u"Renamed";
    drive.passwordProtected = 0;

    EXPECT_TRUE(Reconcile({&drive}).empty());
    EXPECT_EQ(Reported()[0].name, u"My Drive");
    EXPECT_EQ(Reported()[0].passwordProtected, 1);

    Reconcile({});
    // The delete carries the stored copy, so it still shows the original name and password flag.
    std::string deleted = platform.pipe.Bodies().at(0);
    EXPECT_NE(deleted.find("\"name\": \"My Drive\""), std::string::npos);
    EXPECT_NE(deleted.find("\"hasPassword\": true"), std::string::npos);
}

TEST_F(ReconcileTest, ChangeIsPutWithTheCurrentRecordAndStored) {
    DeviceRecord drive = Drive(u"A");
    Reconcile({&drive});
    drive.firmware = u"2.000";
    drive.capacity = u"42";
    // The put sends the current record with the new name, but the stored copy takes only the
    // compared fields, so its name stays the first one.
    drive.name = u"Renamed";

    EXPECT_EQ(Reconcile({&drive}), std::vector<std::string>{"device.put USB_ABCD_0001_A"});
    std::string put = platform.pipe.Bodies().at(0);
    EXPECT_NE(put.find("\"name\": \"Renamed\""), std::string::npos);
    EXPECT_EQ(Reported()[0].firmware, u"2.000");
    EXPECT_EQ(Reported()[0].capacity, u"42");
    EXPECT_EQ(Reported()[0].name, u"My Drive");
    // The stored firmware and capacity now match, so a repeat pass is silent.
    EXPECT_TRUE(Reconcile({&drive}).empty());
}

TEST_F(ReconcileTest, FewerVolumesArePutAndOnlyTheRemainingOnesCompared) {
    DeviceRecord drive = Drive(u"A");
    AddVolumes(drive, {MakeVolume(u'F')});
    Reconcile({&drive});
    // Dropping a volume counts as a change; afterwards only the one remaining volume is compared.
    drive.volumes.resize(1);

    EXPECT_EQ(Reconcile({&drive}), std::vector<std::string>{"device.put USB_ABCD_0001_A"});
    EXPECT_EQ(Reported()[0].volumes.size(), 1u);
    EXPECT_TRUE(Reconcile({&drive}).empty());
}

TEST_F(ReconcileTest, VolumeStringsCompareExactly) {
    DeviceRecord drive = Drive(u"A");
    Reconcile({&drive});
    // Only the letter case differs from the stored name, and that still counts as a change.
    drive.volumes[0].volumeName = u"DATA (E:)";

    EXPECT_EQ(Reconcile({&drive}), std::vector<std::string>{"device.put USB_ABCD_0001_A"});
    EXPECT_EQ(Reported()[0].volumes[0].volumeName, u"DATA (E:)");
}

TEST_F(ReconcileTest, SingleCdVolumeIsStoredWithoutVolumesAndPutEveryTime) {
    // E becomes a CD-ROM drive, the same letter as the drive's only volume.
    platform.files.AddVolume(u'E').driveType = platform::kDriveCdRom;
    DeviceRecord first = Drive(u"A");

    EXPECT_EQ(Reconcile({&first}), std::vector<std::string>{"device.post USB_ABCD_0001_A"});
    // The stored copy drops the CD volume, so each freshly built record with its volume differs
    // from it and is put again.
    EXPECT_EQ(Reported()[0].volumes.size(), 0u);

    for (int poll = 0; poll < 2; ++poll) {
        DeviceRecord again = Drive(u"A");  // each poll builds the record afresh
        EXPECT_EQ(Reconcile({&again}), std::vector<std::string>{"device.put USB_ABCD_0001_A"});
        EXPECT_EQ(Reported()[0].volumes.size(), 0u);
    }
}

TEST_F(ReconcileTest, SecondRecordWithTheSameIdIsComparedWithTheFirstsCopy) {
    DeviceRecord first = Drive(u"A");
    DeviceRecord same = Drive(u"A");
    DeviceRecord different = Drive(u"A");
    different.firmware = u"9.9";

    // The duplicate matches the copy made from the first record and sends nothing more, so only
    // one entry is reported.
    EXPECT_EQ(Reconcile({&first, &same}), std::vector<std::string>{"device.post USB_ABCD_0001_A"});
    Reconcile({});
    // After the list is emptied, the first record is posted and the differing duplicate is put
    // against the first's copy, which then takes its firmware.
    EXPECT_EQ(
        Reconcile({&first, &different}),
        (std::vector<std::string>{"device.post USB_ABCD_0001_A", "device.put USB_ABCD_0001_A"}));
    EXPECT_EQ(Reported().size(), 1u);
    EXPECT_EQ(Reported()[0].firmware, u"9.9");
}

TEST_F(ReconcileTest, AfterARefreshEveryDriveIsPostedAgain) {
    DeviceRecord a = Drive(u"A"), b = Drive(u"B");
    Reconcile({&a, &b});
    // The refresh calls forgetReported, which empties the reconciler's list, so the next pass
    // posts every drive as new.
    client.forgetReported = [this] { devices.Forget(); };
    client.RefreshPortal();

    EXPECT_EQ(Reconcile({&a, &b}), (std::vector<std::string>{"device.post USB_ABCD_0001_A",
                                                             "device.post USB_ABCD_0001_B"}));
}

TEST_F(ReconcileTest, CopyHoldsAllTheRecordsVolumes) {
    DeviceRecord drive = Drive(u"A");
    // Fills the record to kMaxVolumes volumes; the reported copy must keep all of them.
    drive.volumes.resize(DeviceRecord::kMaxVolumes, MakeVolume(u'E'));

    Reconcile({&drive});

    EXPECT_EQ(Reported()[0].volumes.size(), DeviceRecord::kMaxVolumes);
}

}  // namespace
