/*
 * Tests ReadDriveService, which reads the drive service's collection into a vector of
 * DeviceRecord, and the agent dialog's PollDevices, which acts on that result. The fixture
 * installs a platform layer whose file system answers free-space queries from in-memory volumes.
 * Drives are built from facts and handed out through the fake service's collection and enumerator.
 * Tests check each record's fields, the order of calls made on a drive, which failed reads drop a
 * drive and which only default a field, how RAID set members fold by serial, and that every COM
 * reference taken is released. A nullopt result means the connection is lost; an empty vector
 * means it stands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_dlg.h"
#include "app/device_poll.h"
#include "platform/platform.h"
#include "service/drive_service_event_handler.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_drive_service.h"
#include "tests/support/fake_filesystem.h"
#include "tests/support/fake_system.h"
#include "tests/support/fake_window_host.h"

namespace {

using test_support::DriveFacts;
using test_support::FakeDriveService;
using test_support::RecordingDrive;

// Free-space queries as asked, answered by the in-memory volumes.
class RecordingFiles : public test_support::FakeFileSystem {
  public:
    // Root paths in the order they were asked, for example "E:\\" then "F:\\" for letters "EF".
    std::vector<std::u16string> freeSpaceQueries;
    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view root) override {
        freeSpaceQueries.emplace_back(root);
        // Still answers from the in-memory volume, so a volume set to nullopt reports no space.
        return FakeFileSystem::FreeSpace(root);
    }
};

class DevicePollTest : public ::testing::Test {
  protected:
    DevicePollTest() {
        // The layer must point at the recording file system before it is installed, so that every
        // FreeSpace call made during a test lands in freeSpaceQueries.
        layer.files = &files;
        platform::Install(&layer);
    }
    // Uninstalls the layer so no later test reaches this fixture's destroyed members.
    ~DevicePollTest() override { platform::Install(nullptr); }

    // The fixture owns each drive through drives while the collection holds only the raw pointer,
    // so the returned reference stays valid for the whole test; the enumerator gives drives out in
    // the order they were added.
    RecordingDrive& AddDrive(DriveFacts facts = {}) {
        drives.emplace_back(std::make_unique<RecordingDrive>(std::move(facts)));
        service.collection.Add(drives.back().get());
        return *drives.back();
    }

    // Reads the service; the snapshot for the reconciliation, or nullopt when the connection is
    // lost.
    std::optional<std::vector<DeviceRecord>> Poll() {
        std::optional<std::vector<DeviceRecord>> received = ReadDriveService(service);
        // polled stays false when ReadDriveService returns nullopt, as it does when GetDevices
        // fails.
        polled = received.has_value();
        return received;
    }

    RecordingFiles files;
    platform::Platform layer;
    FakeDriveService service;
    std::vector<std::unique_ptr<RecordingDrive>> drives;
    bool polled = false;
};

TEST_F(DevicePollTest, BuildsARecordFromTheDriveAndItsVolumes) {
    DriveFacts facts;
    facts["letters"] = "EF";
    facts["passwordProtected"] = true;
    facts["temperatureState"] = 2;
    // Only E gets a label, so F's volume name falls back to an empty label and reads " (F:)".
    AddDrive(facts).labels[u'E'] = u"Data";
    // The pair 1000 and 250 gives capacity "1000" and spaceAvailable "0.25", their ratio 250 /
    // 1000.
    files.AddVolume(u'E').space = platform::DiskSpace{1000, 250};
    // A volume without space information reports "0" for both capacity and spaceAvailable.
    files.AddVolume(u'F').space = std::nullopt;

    auto records = Poll();
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    const DeviceRecord& r = records->front();
    // The type joins the bus prefix and both type parts ("USB", "ABCD", "0001"), and deviceId
    // appends the serial, giving "USB_ABCD_0001_SN1".
    EXPECT_EQ(r.type, u"USB_ABCD_0001");
    EXPECT_EQ(r.serial, u"SN1");
    EXPECT_EQ(r.deviceId, u"USB_ABCD_0001_SN1");
    EXPECT_EQ(r.name, u"My Drive");
    EXPECT_EQ(r.firmware, u"1.015");
    EXPECT_EQ(r.capacity, u"2000");
    // Temperature state 2 becomes temperatureHot 1, while the default state gives 0.
    EXPECT_EQ(r.temperatureHot, 1);
    EXPECT_EQ(r.passwordProtected, 1);
    EXPECT_EQ(r.locked, 0);
    EXPECT_EQ(r.raidBad, 0);
    ASSERT_EQ(r.volumes.size(), 2u);
    EXPECT_EQ(r.volumes[0].rootPath, u"E:\\");
    EXPECT_EQ(r.volumes[0].volumeName, u"Data (E:)");
    EXPECT_EQ(r.volumes[0].capacity, u"1000");
    EXPECT_EQ(r.volumes[0].spaceAvailable, u"0.25");
    EXPECT_EQ(r.volumes[1].rootPath, u"F:\\");
    EXPECT_EQ(r.volumes[1].volumeName, u" (F:)");
    EXPECT_EQ(r.volumes[1].capacity, u"0");
    EXPECT_EQ(r.volumes[1].spaceAvailable, u"0");
    // Free space is asked with the root path, and the label with the bare letter, once per volume
    // and in letter order.
    EXPECT_EQ(files.freeSpaceQueries, (std::vector<std::u16string>{u"E:\\", u"F:\\"}));
    EXPECT_EQ(drives[0]->labelQueries, (std::vector<std::u16string>{u"E", u"F"}));
}

TEST_F(DevicePollTest, CallsTheDriveInTheFixedOrder) {
    DriveFacts facts;
    facts["letters"] = "EF";
    facts["raidMember"] = true;
    RecordingDrive& drive = AddDrive(facts);

    Poll();
    // Whatever the saved-password unlock asks comes right after the class.
    const std::vector<std::string> unlockCalls = {"GetSerialNumber", "GetEncryptionState",
                                                  "ReadDriveBlock", "Unlock", "IsLocked"};
    // Between GetDeviceClass and GetTemperatureState only unlock calls may appear; their number
    // and order are not pinned, only that each one is in unlockCalls.
    ASSERT_FALSE(drive.calls.empty());
    EXPECT_EQ(drive.calls.front(), "GetDeviceClass");
    auto own = std::find(drive.calls.begin(), drive.calls.end(), "GetTemperatureState");
    for (auto it = drive.calls.begin() + 1; it != own; ++it) {
        EXPECT_NE(std::find(unlockCalls.begin(), unlockCalls.end(), *it), unlockCalls.end()) << *it;
    }
    // From the temperature on, the order is fixed: one GetVolumeLabel per letter (E and F), and
    // GetRaidCapacity after IsRaidMember because the drive is a member.
    const std::vector<std::string> expected = {
        "GetTemperatureState", "IsPasswordProtected", "IsLocked",        "GetRaidStatus",
        "GetTypePart1",        "GetTypePart2",        "GetSerialNumber", "GetDisplayName",
        "GetFirmwareVersion",  "GetCapacity",         "GetDriveLetters", "GetVolumeLabel",
        "GetVolumeLabel",      "IsRaidMember",        "GetRaidCapacity"};
    EXPECT_EQ(std::vector<std::string>(own, drive.calls.end()), expected);
}

// Two members share the default serial, so the second folds into the first, and a class-7 drive is
// rejected right after GetDeviceClass; every path must still give back what it took, leaving each
// count at 1.
TEST_F(DevicePollTest, ReleasesEveryReferenceItTook) {
    DriveFacts member;
    member["raidMember"] = true;
    member["letters"] = "E";
    AddDrive(member);
    AddDrive(member);
    DriveFacts rejected;
    rejected["deviceClass"] = 7;
    AddDrive(rejected);

    Poll();
    for (const auto& drive : drives)
        EXPECT_EQ(drive->references, 1);
    EXPECT_EQ(service.collection.references, 1);
    EXPECT_EQ(service.collection.enumerator.references, 1);
    EXPECT_EQ(service.references, 1);
    // One poll resets the enumerator exactly once.
    EXPECT_EQ(service.collection.enumerator.resets, 1);
}

// One row per drive variant: a name for SCOPED_TRACE, a function that edits the default facts, and
// whether the drive should still yield a record.
struct DriveCase {
    const char* name;
    void (*change)(DriveFacts&);
    bool reported;
};

TEST_F(DevicePollTest, LeavesOutOrDefaultsAccordingToWhichReadFails) {
    // Rows with false drop the drive: a rejected or unreadable class, an empty or failing type
    // part, or a failing serial, name or firmware. Rows with true only default the field that
    // could not be read; class 3 is accepted.
    const DriveCase cases[] = {
        {"class 7", [](DriveFacts& s) { s["deviceClass"] = 7; }, false},
        {"class 12", [](DriveFacts& s) { s["deviceClass"] = 12; }, false},
        {"class fails", [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetDeviceClass"}); },
         false},
        {"empty first type part", [](DriveFacts& s) { s["typePart1"] = ""; }, false},
        {"empty second type part", [](DriveFacts& s) { s["typePart2"] = ""; }, false},
        {"first type part fails",
         [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetTypePart1"}); }, false},
        {"second type part fails",
         [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetTypePart2"}); }, false},
        {"serial fails", [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetSerialNumber"}); },
         false},
        {"name fails", [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetDisplayName"}); },
         false},
        {"firmware fails",
         [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetFirmwareVersion"}); }, false},
        {"empty serial", [](DriveFacts& s) { s["serial"] = ""; }, true},
        {"empty name and firmware",
         [](DriveFacts& s) {
             s["displayName"] = "";
             s["firmware"] = "";
         },
         true},
        {"flags fail",
         [](DriveFacts& s) {
             s["temperatureState"] = 2;
             s["passwordProtected"] = true;
             s["fail"] =
                 DriveFacts::array({"GetTemperatureState", "IsPasswordProtected", "IsLocked"});
         },
         true},
        {"capacity fails", [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetCapacity"}); },
         true},
        {"letters fail", [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetDriveLetters"}); },
         true},
        {"label fails", [](DriveFacts& s) { s["fail"] = DriveFacts::array({"GetVolumeLabel"}); },
         true},
        {"raid membership fails",
         [](DriveFacts& s) { s["fail"] = DriveFacts::array({"IsRaidMember"}); }, true},
        {"class 3", [](DriveFacts& s) { s["deviceClass"] = 3; }, true},
    };
    for (const DriveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row uses its own service and drive, so call logs and counts start fresh and the
        // fixture's service is untouched.
        FakeDriveService local;
        DriveFacts facts;
        facts["letters"] = "E";
        c.change(facts);
        RecordingDrive drive(facts);
        local.collection.Add(&drive);
        std::optional<std::vector<DeviceRecord>> received = ReadDriveService(local);
        ASSERT_TRUE(received.has_value());
        ASSERT_EQ(received->size(), c.reported ? 1u : 0u);
        // Even a dropped drive must have its reference released.
        EXPECT_EQ(drive.references, 1);
    }
}

TEST_F(DevicePollTest, FailedReadsGiveTheDefaults) {
    DriveFacts facts;
    facts["letters"] = "E";
    facts["temperatureState"] = 2;
    facts["passwordProtected"] = true;
    facts["locked"] = true;
    // The failed flag reads hide the true facts: each flag reads 0, not the value the drive holds.
    facts["fail"] = DriveFacts::array({"GetTemperatureState", "IsPasswordProtected", "IsLocked",
                                       "GetCapacity", "GetVolumeLabel"});
    facts["serial"] = "";
    AddDrive(facts);
    auto records = Poll();
    ASSERT_EQ(records->size(), 1u);
    const DeviceRecord& r = records->front();
    EXPECT_EQ(r.temperatureHot, 0);
    EXPECT_EQ(r.passwordProtected, 0);
    EXPECT_EQ(r.locked, 0);
    EXPECT_EQ(r.capacity, u"0");
    // An empty serial still gives a record, and deviceId ends with the bare separator.
    EXPECT_EQ(r.deviceId, u"USB_ABCD_0001_");
    ASSERT_EQ(r.volumes.size(), 1u);
    // A failed label read gives the same name as a missing label.
    EXPECT_EQ(r.volumes[0].volumeName, u" (E:)");
}

TEST_F(DevicePollTest, UnacceptedClassGetsNoUnlockAttempt) {
    DriveFacts facts;
    facts["deviceClass"] = 12;
    RecordingDrive& drive = AddDrive(facts);
    Poll();
    // A rejected class stops the poll of that drive after the one call: no unlock attempt and no
    // further reads.
    EXPECT_EQ(drive.calls, (std::vector<std::string>{"GetDeviceClass"}));
}

TEST_F(DevicePollTest, ThunderboltClassesGiveTbtTypes) {
    // Classes 10 and 11 put "TBT" in place of the "USB" prefix that the default class gets.
    for (USHORT deviceClass : {USHORT(10), USHORT(11)}) {
        DriveFacts facts;
        facts["deviceClass"] = deviceClass;
        // Distinct serials make the two records distinguishable by deviceId.
        facts["serial"] = deviceClass == 10 ? "A" : "B";
        AddDrive(facts);
    }
    auto records = Poll();
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].type, u"TBT_ABCD_0001");
    EXPECT_EQ((*records)[1].deviceId, u"TBT_ABCD_0001_B");
}

// A locked drive keeps raidBad 0 without GetRaidStatus being called, while the unlocked drive with
// the same bad status reports 1.
TEST_F(DevicePollTest, LockedDriveIsNotAskedForItsRaidStatus) {
    DriveFacts locked;
    locked["locked"] = true;
    locked["raidBad"] = true;
    RecordingDrive& lockedDrive = AddDrive(locked);
    DriveFacts open;
    open["serial"] = "SN2";
    open["raidBad"] = true;
    AddDrive(open);

    auto records = Poll();
    ASSERT_EQ(records->size(), 2u);
    EXPECT_EQ((*records)[0].locked, 1);
    EXPECT_EQ((*records)[0].raidBad, 0);
    EXPECT_FALSE(lockedDrive.Called("GetRaidStatus"));
    EXPECT_EQ((*records)[1].raidBad, 1);
}

// A failed status read counts as good, even though this drive's status would read bad.
TEST_F(DevicePollTest, FailedRaidStatusReadsAsGood) {
    DriveFacts facts;
    facts["raidBad"] = true;
    facts["fail"] = DriveFacts::array({"GetRaidStatus"});
    AddDrive(facts);
    EXPECT_EQ(Poll()->front().raidBad, 0);
}

// A drive whose RAID status array starts at any lower bound; byte 3 (counted from the first
// element) is set when the array has one.
class RaidStatusAtBound : public RecordingDrive {
  public:
    RaidStatusAtBound(LONG lowerBound, ULONG elements)
        : lowerBound_(lowerBound), elements_(elements) {}
    // Builds a fresh one-byte-per-element vector with the chosen lower bound on every call and
    // hands it to the caller.
    HRESULT STDMETHODCALLTYPE GetRaidStatus(SAFEARRAY** status) override {
        *status = SafeArrayCreateVector(VT_UI1, lowerBound_, elements_);
        void* data = nullptr;
        SafeArrayAccessData(*status, &data);
        // Index 3 exists only with at least 4 elements; with 3 or fewer no byte is set, so raidBad
        // must read 0.
        if (elements_ > 3)
            static_cast<BYTE*>(data)[3] = 1;
        SafeArrayUnaccessData(*status);
        return S_OK;
    }

  private:
    LONG lowerBound_;
    ULONG elements_;
};

// The status is measured by its element count also when its upper bound wraps around the end of
// the LONG range (found by the saved-password fuzzer in the same reading of the unlock's arrays).
TEST_F(DevicePollTest, RaidStatusIsReadByItsElementsWhateverItsBounds) {
    constexpr LONG kHighest = std::numeric_limits<LONG>::max();
    constexpr LONG kLowest = std::numeric_limits<LONG>::min();
    struct Case {
        LONG lowerBound;
        ULONG elements;
        int raidBad;
    };
    // With kHighest - 10 and 88 elements, the last element sits 77 past LONG's maximum, and with
    // kHighest - 1 and 4 elements it sits 2 past. Both must still find byte 3 and read 1. Zero
    // elements, or 3 elements at kHighest, read 0.
    for (const Case& c : {Case{kHighest - 10, 88, 1}, Case{kLowest, 88, 1}, Case{kLowest, 0, 0},
                          Case{kHighest, 3, 0}, Case{kHighest - 1, 4, 1}}) {
        RaidStatusAtBound drive(c.lowerBound, c.elements);
        // Each round's drive lives on the loop's stack, so the items are cleared to keep the
        // previous round's dangling pointer out of the poll.
        service.collection.enumerator.items.clear();
        service.collection.Add(&drive);
        auto records = Poll();
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ(records->front().raidBad, c.raidBad)
            << "lower bound " << c.lowerBound << ", " << c.elements << " elements";
    }
}

// a and b are members of the set "SET". b folds into a's record, which keeps a's name, takes a's
// set capacity 500 rather than 900 or the drive's own 100, and appends b's volumes F and G after
// E.
TEST_F(DevicePollTest, SetMembersFoldIntoTheFirstRecordOfTheirSerial) {
    DriveFacts a;
    a["raidMember"] = true;
    a["serial"] = "SET";
    a["displayName"] = "A";
    a["capacity"] = 100;
    a["raidCapacity"] = 500;
    a["letters"] = "E";
    DriveFacts b = a;
    b["displayName"] = "B";
    b["raidCapacity"] = 900;
    b["letters"] = "FG";
    DriveFacts ordinary;
    ordinary["serial"] = "ONE";
    AddDrive(a);
    RecordingDrive& second = AddDrive(b);
    AddDrive(ordinary);

    auto records = Poll();
    ASSERT_EQ(records->size(), 2u);
    const DeviceRecord& set = (*records)[0];
    EXPECT_EQ(set.name, u"A");
    EXPECT_EQ(set.capacity, u"500");
    ASSERT_EQ(set.volumes.size(), 3u);
    EXPECT_EQ(set.volumes[0].rootPath, u"E:\\");
    EXPECT_EQ(set.volumes[1].rootPath, u"F:\\");
    EXPECT_EQ(set.volumes[2].rootPath, u"G:\\");
    EXPECT_EQ((*records)[1].serial, u"ONE");
    EXPECT_FALSE(second.Called("GetRaidCapacity"));
}

// A member whose serial matches an ordinary drive joins that record: the type and capacity stay
// the ordinary drive's, even though the member's type part is WXYZ, and its F volume is added to
// E.
TEST_F(DevicePollTest, MemberMatchingAnOrdinaryDriveJoinsItsRecord) {
    DriveFacts ordinary;
    ordinary["serial"] = "S";
    ordinary["letters"] = "E";
    ordinary["capacity"] = 100;
    DriveFacts member = ordinary;
    member["raidMember"] = true;
    member["letters"] = "F";
    member["typePart1"] = "WXYZ";
    AddDrive(ordinary);
    AddDrive(member);

    auto records = Poll();
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().type, u"USB_ABCD_0001");
    EXPECT_EQ(records->front().capacity, u"100");
    EXPECT_EQ(records->front().volumes.size(), 2u);
}

// Serials are matched case-sensitively, so "abc" and "ABC" give two records.
TEST_F(DevicePollTest, SerialsThatDifferInCaseStayApart) {
    DriveFacts a;
    a["raidMember"] = true;
    a["serial"] = "abc";
    DriveFacts b = a;
    b["serial"] = "ABC";
    AddDrive(a);
    AddDrive(b);
    EXPECT_EQ(Poll()->size(), 2u);
}

// A member that matches no earlier record needs its set capacity; when GetRaidCapacity fails, the
// drive yields no record at all.
TEST_F(DevicePollTest, UnmatchedMemberWithoutSetCapacityIsLeftOut) {
    DriveFacts member;
    member["raidMember"] = true;
    member["fail"] = DriveFacts::array({"GetRaidCapacity"});
    AddDrive(member);
    EXPECT_TRUE(Poll()->empty());
}

TEST_F(DevicePollTest, KeepsAtMost64VolumesAndOnlyLetters) {
    // The leading quote is not a letter and is skipped. The 70 letters (A to Z twice, then A to R)
    // would give 70 volumes, but only the first 64 are kept, and labels are asked only for those.
    std::string letters = "\"";
    for (int i = 0; i < 70; ++i)
        letters.push_back(static_cast<char>('A' + i % 26));
    DriveFacts facts;
    facts["letters"] = letters;
    AddDrive(facts);
    auto records = Poll();
    ASSERT_EQ(records->front().volumes.size(), 64u);
    EXPECT_EQ(records->front().volumes[0].rootPath, u"A:\\");
    EXPECT_EQ(drives[0]->labelQueries.size(), 64u);
}

TEST_F(DevicePollTest, FailedGetDevicesReconcilesNothing) {
    // A failed GetDevices makes ReadDriveService return nullopt rather than an empty snapshot.
    service.getDevicesResult = RPC_E_DISCONNECTED;
    EXPECT_FALSE(Poll().has_value());
    EXPECT_FALSE(polled);
}

// Each way the list can be unreadable still gives a present, empty snapshot, never nullopt.
TEST_F(DevicePollTest, EmptyOrUnreadableListsReconcileAnEmptySnapshot) {
    struct ListCase {
        const char* name;
        void (*change)(test_support::FakeCollection&);
    };
    const ListCase cases[] = {
        {"no drives", [](test_support::FakeCollection&) {}},
        {"count fails", [](test_support::FakeCollection& c) { c.countFails = true; }},
        {"negative count", [](test_support::FakeCollection& c) { c.countOverride = -5; }},
        {"enumerator fails", [](test_support::FakeCollection& c) { c.enumeratorFails = true; }},
        {"not an enumerator", [](test_support::FakeCollection& c) { c.enumeratorIsPlain = true; }},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDriveService local;
        RecordingDrive drive;
        // Every row except "no drives" adds a drive that must not appear in the snapshot.
        if (std::string(c.name) != "no drives")
            local.collection.Add(&drive);
        c.change(local.collection);
        std::optional<std::vector<DeviceRecord>> snapshot = ReadDriveService(local);
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_EQ(snapshot->size(), 0u);
        // The plain object's count is back at 1 whether or not GetEnumerator handed it out, so a
        // non-enumerator result is released too.
        EXPECT_EQ(local.collection.notAnEnumerator.references, 1);
        EXPECT_EQ(local.collection.references, 1);
    }
}

// A plain IUnknown that refuses IDrive, a VT_I4 number and a null VT_DISPATCH are skipped without
// ending the enumeration; the drive after them still gets its record.
TEST_F(DevicePollTest, SkipsItemsThatAreNoDrives) {
    test_support::PlainObject notADrive;
    service.collection.Add(&notADrive, VT_UNKNOWN);
    service.collection.Add(nullptr, VT_I4);
    service.collection.Add(nullptr, VT_DISPATCH);
    RecordingDrive& drive = AddDrive();
    auto records = Poll();
    ASSERT_EQ(records->size(), 1u);
    // The reference that Next added to the plain object is released.
    EXPECT_EQ(notADrive.references, 1);
    EXPECT_EQ(drive.references, 1);
}

TEST_F(DevicePollTest, StopsAtAFailingNext) {
    AddDrive();
    DriveFacts second;
    second["serial"] = "SN2";
    RecordingDrive& unreached = AddDrive(second);
    // Next fails on its second call; the record already built is kept, and the second drive is
    // never touched.
    service.collection.enumerator.failAfter = 1;
    EXPECT_EQ(Poll()->size(), 1u);
    EXPECT_TRUE(unreached.calls.empty());
}

// The agent window: a failed GetDevices costs the connection.
class PollDevicesWindowTest : public DevicePollTest {
  protected:
    PollDevicesWindowTest() : window(clock) {
        window.createResult = false;  // no timers: the test drives PollDevices itself
        // The clock, window and system fakes go into the same installed layer as the file system.
        layer.clock = &clock;
        layer.window = &window;
        layer.system = &system;
        // Registers the named event so that OpenNamedEvent in Connect finds it.
        system.events[u"Global\\COM.HVN.HVDriveServiceStopEvent"] = {};
    }

    // Gives dlg the state of a live connection: the service, an event sink subscribed through it,
    // and an open stop event handle.
    void Connect(CHVVazozAdivuDlg& dlg) {
        // The added reference is the one the dialog gives back when it drops the connection, which
        // is why the service's count ends at 1 after a failed poll.
        service.AddRef();
        dlg.driveService.Reset(&service);
        dlg.serviceEvents.Reset(new CHVDriveServiceEventHandler(&service));
        dlg.stopEvent = system.OpenNamedEvent(u"Global\\COM.HVN.HVDriveServiceStopEvent");
    }

    test_support::FakeClock clock;
    test_support::FakeWindowHost window;
    test_support::FakeSystem system;
};

// A failed GetDevices clears the service, the sink and the stop event, and closes the handle.
TEST_F(PollDevicesWindowTest, FailedGetDevicesDropsTheConnection) {
    CHVVazozAdivuDlg dlg;
    Connect(dlg);
    service.getDevicesResult = E_FAIL;
    dlg.PollDevices();
    EXPECT_EQ(dlg.driveService.get(), nullptr);
    EXPECT_EQ(dlg.serviceEvents.get(), nullptr);
    EXPECT_EQ(dlg.stopEvent, 0u);
    EXPECT_EQ(system.OpenEventHandles(), 0);
    EXPECT_EQ(service.references, 1);
}

// GetDevices succeeds with no drives, so the poll keeps the service, the sink and the one open
// handle.
TEST_F(PollDevicesWindowTest, EmptyListKeepsTheConnection) {
    CHVVazozAdivuDlg dlg;
    Connect(dlg);
    dlg.PollDevices();
    EXPECT_EQ(dlg.driveService.get(), &service);
    EXPECT_NE(dlg.serviceEvents.get(), nullptr);
    EXPECT_EQ(system.OpenEventHandles(), 1);
}

}  // namespace
