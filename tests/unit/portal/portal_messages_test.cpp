// The documents the portal receives: exact template text for ordinary values, valid JSON that
// reads back exactly for any value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "base/text.h"
#include "devices/reconcile.h"
#include "portal/portal_client.h"
#include "support/fake_portal_platform.h"

namespace {

using nlohmann::json;
using test_support::AddVolumes;
using test_support::MakeDrive;
using test_support::MakeVolume;

// The model for one drive from MakeDrive with a single E: volume, rendered under the fake
// platform's defaults; keys, order and spacing are fixed text, so whole bodies compare byte for
// byte.
constexpr std::string_view kWorkedExampleModel =
    R"js({"model": { "_class": "com.hvn.portal.model.Device","deviceId": "USB_ABCD_0001_SN0001","serial": "SN0001","type": "USB_ABCD_0001","firmware": "1.015","capacity": 2000365289472,"volumes": [{ "volumeName": "Data (E:)", "readOnly": "false","capacity": 2000363188224,"spaceAvailable": 0.97,"hasTimeMachineBackup": "false","openAction": { "_class": "com.hvn.smb.action.OpenLocation","url": "E:\\"}}],"name": "My Drive","isLocked": false,"hasPassword": true}})js";
// What a locked drive appends after hasPassword when the unlock tool exists on F:; the argument is
// a quoted string inside the JSON string, so it reads back with its own quotes.
constexpr std::string_view kLockedOpenAction =
    R"(,"openAction": { "_class": "com.hvn.smb.action.Command","command": "\"F:\\HV Unlocker.exe\"","argument": "\"-deviceId USB_ABCD_0001_SN0001 -function DriveLocked\""})";

std::string Utf8(std::u16string_view s) {
    return text::ToUtf8(s);
}

class PortalMessagesTest : public ::testing::Test {
  protected:
    // E: and F: exist in the fake file system for every test; the forgetReported hook clears both
    // reconcilers, which the refresh test relies on to empty the reported devices and reset every
    // app row.
    PortalMessagesTest() {
        platform.files.AddVolume(u'E');
        platform.files.AddVolume(u'F');
        client.forgetReported = [this] {
            devices.Forget();
            apps.Forget();
        };
    }

    // Bodies() holds the JSON part of each captured request; back() needs at least one send before
    // it is called.
    std::string LastBody() const { return platform.pipe.Bodies().back(); }
    json LastDocument() const { return json::parse(LastBody()); }
    json LastModel() const { return LastDocument()["notification"]["context"][0]["model"]; }

    test_support::FakePortalPlatform platform;
    AppReconciler apps;
    DeviceReconciler devices;
    PortalClient client{&apps};
};

// A POST of one drive with one volume; the expected body is the envelope text wrapped around
// kWorkedExampleModel.
TEST_F(PortalMessagesTest, WorkedExampleIsByteForByte) {
    DeviceRecord record = MakeDrive();
    AddVolumes(record, {MakeVolume(u'E')});

    client.SendDeviceMessage(record, PortalMessageKind::DevicePost);

    std::string expectedBody =
        std::string(
            R"({ "sourceId": "com.hvn.vazozadivu","priority": 1,"notification": { "type": "com.hvn.portal.device.post","context": [)") +
        std::string(kWorkedExampleModel) + "]}}";
    ASSERT_EQ(platform.pipe.requests.size(), 1u);
    EXPECT_EQ(LastBody(), expectedBody);
    // The fixed text is 554 bytes and the sourceId adds 18, giving 572, which must equal the
    // announced Content-Length below.
    EXPECT_EQ(expectedBody.size(), 554u + std::string("com.hvn.vazozadivu").size());
    EXPECT_NE(platform.pipe.requests[0].find("Content-Length: 572\r\n\r\n"), std::string::npos);
}

TEST_F(PortalMessagesTest, WritableVolumeIsProbedWithAHiddenFileThatIsRemoved) {
    DeviceRecord record = MakeDrive();
    AddVolumes(record, {MakeVolume(u'E')});

    // Building the model without sending it is enough to run the write probe on an unlocked
    // volume.
    client.BuildDeviceModel(record);

    // The probe file is created through the device-namespace path but removed through the plain
    // drive path, and the fake records each form separately.
    EXPECT_EQ(platform.files.hiddenCreates,
              std::vector<std::u16string>{u"\\\\.\\E:\\hvTmpFile.HV0"});
    EXPECT_EQ(platform.files.removals, std::vector<std::u16string>{u"E:\\hvTmpFile.HV0"});
    EXPECT_FALSE(platform.files.HasFile(u"E:\\hvTmpFile.HV0"));
}

TEST_F(PortalMessagesTest, LockedDriveWithTheUnlockToolOffersIt) {
    DeviceRecord record = MakeDrive();
    record.locked = 1;
    AddVolumes(record, {MakeVolume(u'F')});
    platform.files.AddFile(u"F:\\HV Unlocker.exe");

    std::string model = Utf8(client.BuildDeviceModel(record));

    // Locked: the volume list is emptied, isLocked is true and the unlock tool's open action
    // closes the model.
    EXPECT_NE(
        model.find(R"("volumes": [],"name": "My Drive","isLocked": true,"hasPassword": true)" +
                   std::string(kLockedOpenAction) + "}}"),
        std::string::npos)
        << model;
    // Exactly one existence query is made, for the tool on the drive's only volume.
    EXPECT_EQ(platform.files.existsQueries, std::vector<std::u16string>{u"F:\\HV Unlocker.exe"});
}

struct LockedActionCase {
    bool toolPresent;
    int appReported;
    std::u16string appPath;
    std::string expectedCommand;  // as it reads back from the JSON; empty: no open action
};

class LockedDriveOpenAction : public PortalMessagesTest,
                              public ::testing::WithParamInterface<LockedActionCase> {};

TEST_P(LockedDriveOpenAction, PrefersTheReportedAppOnlyWhileTheToolIsThere) {
    const LockedActionCase& c = GetParam();
    DeviceRecord record = MakeDrive();
    record.locked = 1;
    // Two volumes, so the test also shows that a locked drive lists no volumes whatever its volume
    // count.
    AddVolumes(record, {MakeVolume(u'F'), MakeVolume(u'G')});
    if (c.toolPresent)
        platform.files.AddFile(u"F:\\HV Unlocker.exe");
    // Row 0 of the app reconciler holds the app whose path may replace the tool.
    apps.apps[0].reported = c.appReported;
    apps.apps[0].exePath = c.appPath;

    // BuildDeviceModel returns UTF-16 text whose top-level key is model.
    json model = json::parse(Utf8(client.BuildDeviceModel(record)))["model"];

    EXPECT_TRUE(model["volumes"].empty());
    EXPECT_EQ(model["isLocked"], true);
    if (c.expectedCommand.empty()) {
        EXPECT_FALSE(model.contains("openAction"));
        return;
    }
    EXPECT_EQ(model["openAction"]["command"], c.expectedCommand);
    EXPECT_EQ(model["openAction"]["argument"],
              "\"-deviceId USB_ABCD_0001_SN0001 -function DriveLocked\"");
}

// With the tool present, a reported row 0 with a non-empty path wins, and a zero flag or an empty
// path falls back to the tool; without the tool there is no open action at all, even for a
// reported app.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockedDriveOpenAction,
    ::testing::Values(LockedActionCase{true, 0, u"", "\"F:\\HV Unlocker.exe\""},
                      LockedActionCase{true, 1, u"C:\\Apps\\HVDiskToolkit.exe",
                                       "\"C:\\Apps\\HVDiskToolkit.exe\""},
                      LockedActionCase{true, 1, u"", "\"F:\\HV Unlocker.exe\""},
                      LockedActionCase{true, 0, u"C:\\Apps\\HVDiskToolkit.exe",
                                       "\"F:\\HV Unlocker.exe\""},
                      LockedActionCase{false, 1, u"C:\\Apps\\HVDiskToolkit.exe", ""},
                      LockedActionCase{false, 0, u"", ""}));

// No volumes at all: isLocked reads false although record.locked is 1, and no volume-level keys
// such as readOnly appear on the model.
TEST_F(PortalMessagesTest, DriveWithoutVolumesShowsNeitherLockNorAction) {
    DeviceRecord record = MakeDrive();
    record.locked = 1;

    json model = json::parse(Utf8(client.BuildDeviceModel(record)))["model"];

    EXPECT_TRUE(model["volumes"].empty());
    EXPECT_EQ(model["isLocked"], false);
    EXPECT_FALSE(model.contains("openAction"));
    EXPECT_FALSE(model.contains("readOnly"));
    EXPECT_FALSE(model.contains("hasTimeMachineBackup"));
}

TEST_F(PortalMessagesTest, UnlockedDriveWhoseOnlyVolumeIsACdLosesItsVolumes) {
    // AddVolume returns the fake volume, so its drive type can be set in place.
    platform.files.AddVolume(u'E').driveType = platform::kDriveCdRom;
    DeviceRecord record = MakeDrive();
    AddVolumes(record, {MakeVolume(u'E')});

    json model = json::parse(Utf8(client.BuildDeviceModel(record)))["model"];

    // The CD filter acts on what is rendered; the record passed in keeps its volume.
    EXPECT_EQ(record.volumes.size(), 1u);  // the model leaves the record as it was
    EXPECT_TRUE(model["volumes"].empty());
    EXPECT_EQ(model["isLocked"], false);
}

// The CD rule needs both an unlocked drive and exactly one volume: with a second volume both
// entries stay, and the locked call only has to leave its record alone.
TEST_F(PortalMessagesTest, CdRuleAppliesOnlyToASingleVolumeOfAnUnlockedDrive) {
    platform.files.AddVolume(u'E').driveType = platform::kDriveCdRom;
    DeviceRecord twoVolumes = MakeDrive();
    AddVolumes(twoVolumes, {MakeVolume(u'E'), MakeVolume(u'F')});
    DeviceRecord locked = MakeDrive();
    locked.locked = 1;
    AddVolumes(locked, {MakeVolume(u'E')});

    json model = json::parse(Utf8(client.BuildDeviceModel(twoVolumes)))["model"];
    client.BuildDeviceModel(locked);

    EXPECT_EQ(twoVolumes.volumes.size(), 2u);
    EXPECT_EQ(model["volumes"].size(), 2u);
    EXPECT_EQ(locked.volumes.size(), 1u);
}

// F:, whose size is "0", is dropped; E: and G: are kept in record order.
TEST_F(PortalMessagesTest, VolumesWithoutASizeAreLeftOutAndTheRestJoinedByAComma) {
    DeviceRecord record = MakeDrive();
    AddVolumes(record, {MakeVolume(u'E', u"A"), MakeVolume(u'F', u"B", u"0", u"0"),
                        MakeVolume(u'G', u"C", u"500", u"0.50")});
    // G: is not among the volumes the constructor adds.
    platform.files.AddVolume(u'G');

    std::string model = Utf8(client.BuildDeviceModel(record));
    json volumes = json::parse(model)["model"]["volumes"];

    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0]["volumeName"], "A (E:)");
    EXPECT_EQ(volumes[1]["volumeName"], "C (G:)");
    // Checks the raw separator: the kept entries are still joined by a bare comma, with no stray
    // comma left where F: was dropped.
    EXPECT_NE(model.find(R"js("url": "E:\\"}},{ "volumeName": "C (G:)")js"), std::string::npos);
}

// flags and createError configure the fake E: volume; probeRuns says whether a hidden probe file
// should have been created.
struct ReadOnlyCase {
    uint32_t flags;
    uint32_t createError;
    std::string expected;
    bool probeRuns;
};

class VolumeReadOnly : public PortalMessagesTest,
                       public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(VolumeReadOnly, FlagFirstThenTheWriteProbe) {
    auto& volume = platform.files.AddVolume(u'E');
    volume.flags = GetParam().flags;
    volume.createError = GetParam().createError;
    DeviceRecord record = MakeDrive();
    AddVolumes(record, {MakeVolume(u'E')});

    json model = json::parse(Utf8(client.BuildDeviceModel(record)))["model"];

    EXPECT_EQ(model["volumes"][0]["readOnly"], GetParam().expected);
    EXPECT_EQ(platform.files.hiddenCreates.empty(), !GetParam().probeRuns);
}

// The flag value 0x80000 answers true without probing; with no flag the probe decides, so create
// error 5 reads true while error 19 and success both read false.
INSTANTIATE_TEST_SUITE_P(Cases, VolumeReadOnly,
                         ::testing::Values(ReadOnlyCase{0x80000, 5, "true", false},
                                           ReadOnlyCase{0, 5, "true", true},
                                           ReadOnlyCase{0, 19, "false", true},
                                           ReadOnlyCase{0, 0, "false", true}));

// App model: statusMessage is empty, the command path is wrapped in quotes and the argument is
// passed as given.
TEST_F(PortalMessagesTest, AppModelWithACommand) {
    std::u16string model =
        client.BuildAppModel(u"com.hvn.branded.videduder", u"HV Videduder", u"2.1.0",
                             u"C:\\Apps\\HVAppConsole.exe", u"-launchvideduderdefault");

    EXPECT_EQ(
        Utf8(model),
        R"({"model": { "_class": "com.hvn.portal.model.App","appId": "com.hvn.branded.videduder","version": "2.1.0","name": "HV Videduder","statusMessage": "","openAction": { "_class": "com.hvn.smb.action.Command","command": "\"C:\\Apps\\HVAppConsole.exe\"","argument": "-launchvideduderdefault"}}})");
}

// Without a command path the argument is dropped along with the open action.
TEST_F(PortalMessagesTest, AppModelWithoutACommandHasNoOpenActionEvenWithAnArgument) {
    std::u16string model =
        client.BuildAppModel(u"com.hvn.branded.keepwell", u"", u"", u"", u"-argument");

    EXPECT_EQ(
        Utf8(model),
        R"({"model": { "_class": "com.hvn.portal.model.App","appId": "com.hvn.branded.keepwell","version": "","name": "","statusMessage": ""}})");
}

// App messages go out at priority 3, unlike device messages at 1, under the same sourceId.
TEST_F(PortalMessagesTest, AppMessagesHavePriorityThree) {
    client.SendAppMessage(u"com.hvn.branded.zaduvezur", u"HV Zaduvezur", u"1.0", u"", u"",
                          PortalMessageKind::AppPost);

    json document = LastDocument();
    EXPECT_EQ(document["priority"], 3);
    EXPECT_EQ(document["sourceId"], "com.hvn.vazozadivu");
    EXPECT_EQ(document["notification"]["type"], "com.hvn.portal.app.post");
}

// Drive kind plus lock state, tool presence and a reported app path; kindName is the text the kind
// renders as in the uuid and the argument.
struct InformationCase {
    DriveNotificationKind kind;
    bool locked;
    bool toolPresent;
    std::u16string appPath;       // reported when not empty
    std::string expectedCommand;  // empty: no action
    std::string kindName;
};

class DeviceInformation : public PortalMessagesTest,
                          public ::testing::WithParamInterface<InformationCase> {};

TEST_P(DeviceInformation, CarriesUuidOwnerTextAndTheRightAction) {
    const InformationCase& c = GetParam();
    DeviceRecord record = MakeDrive();
    record.locked = c.locked ? 1 : 0;
    AddVolumes(record, {MakeVolume(u'F')});
    if (c.toolPresent)
        platform.files.AddFile(u"F:\\HV Unlocker.exe");
    if (!c.appPath.empty()) {
        apps.apps[0].reported = 1;
        apps.apps[0].exePath = c.appPath;
    }

    client.SendDeviceInformation(record, c.kind, u"Drive My Drive needs attention");

    json document = LastDocument();
    json model = document["notification"]["context"][0]["model"];
    EXPECT_EQ(document["priority"], 1);
    EXPECT_EQ(document["notification"]["type"], "com.hvn.portal.device.information");
    EXPECT_EQ(model["_class"], "com.hvn.portal.model.Information");
    EXPECT_EQ(model["uuid"], "USB_ABCD_0001_SN0001_" + c.kindName);
    EXPECT_EQ(model["ownerDeviceId"], "USB_ABCD_0001_SN0001");
    EXPECT_EQ(model["message"], "Drive My Drive needs attention");
    if (c.expectedCommand.empty()) {
        EXPECT_FALSE(model.contains("action"));
        return;
    }
    EXPECT_EQ(model["action"]["command"], c.expectedCommand);
    // Unlike the device model's open action, this argument carries no surrounding quotes.
    EXPECT_EQ(model["action"]["argument"],
              "-deviceId USB_ABCD_0001_SN0001 -function " + c.kindName);
}

// TemperatureHot never carries an action. RaidBad takes a reported app, otherwise a fixed command,
// and ignores the tool. DriveLocked prefers a reported app, then the tool, then the same fixed
// command. RaidBad renders as RAIDBad.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceInformation,
    ::testing::Values(InformationCase{DriveNotificationKind::TemperatureHot, false, true,
                                      u"C:\\Apps\\HVDiskToolkit.exe", "", "TemperatureHot"},
                      InformationCase{DriveNotificationKind::RaidBad, false, true, u"",
                                      "\"HV Zivi Zadoduv\"", "RAIDBad"},
                      InformationCase{DriveNotificationKind::RaidBad, false, false,
                                      u"C:\\Apps\\HVDiskToolkit.exe",
                                      "\"C:\\Apps\\HVDiskToolkit.exe\"", "RAIDBad"},
                      InformationCase{DriveNotificationKind::DriveLocked, true, true, u"",
                                      "\"F:\\HV Unlocker.exe\"", "DriveLocked"},
                      InformationCase{DriveNotificationKind::DriveLocked, true, false, u"",
                                      "\"HV Zivi Zadoduv\"", "DriveLocked"},
                      InformationCase{DriveNotificationKind::DriveLocked, true, true,
                                      u"C:\\Apps\\HVDiskToolkit.exe",
                                      "\"C:\\Apps\\HVDiskToolkit.exe\"", "DriveLocked"}));

// A delete names only the uuid and goes out at priority 3.
TEST_F(PortalMessagesTest, DeleteNotificationCarriesOnlyTheUuid) {
    client.DeleteNotification(u"USB_ABCD_0001_SN0001_TemperatureHot");

    EXPECT_EQ(
        LastBody(),
        R"({ "sourceId": "com.hvn.vazozadivu","priority": 3,"notification": { "type": "com.hvn.portal.notification.delete","context": [{"model": {"uuid": "USB_ABCD_0001_SN0001_TemperatureHot"}}]}})");
}

TEST_F(PortalMessagesTest, RefreshForgetsEverythingAndDeletesEveryApp) {
    // Reconciling first gives the client something reported to forget; the requests are cleared so
    // only refresh traffic is counted.
    devices.ReconcileDevices(client, {MakeDrive()});
    platform.pipe.requests.clear();
    // Every app row is marked reported with a version and a path, so the reset checked below is
    // visible.
    for (AppRecord& app : apps.apps)
        app = AppRecord{1, u"1.0", u"C:\\x.exe"};

    client.RefreshPortal();

    EXPECT_NE(platform.Log().find("> New Portal session - refresh Portal\r\n"), std::string::npos);
    EXPECT_TRUE(devices.ReportedDevices().empty());
    std::vector<std::string> bodies = platform.pipe.Bodies();
    // Five bodies: one device refresh with an empty context, then one app delete per known app
    // row.
    ASSERT_EQ(bodies.size(), 5u);
    EXPECT_EQ(
        bodies[0],
        R"({ "sourceId": "com.hvn.vazozadivu","priority": 1,"notification": { "type": "com.hvn.portal.device.refresh","context": []}})");
    // Each delete carries the row's appId with an empty version and no open action, and the row
    // itself is reset to zero and empty strings.
    for (size_t row = 0; row < kKnownAppCount; ++row) {
        json document = json::parse(bodies[row + 1]);
        json model = document["notification"]["context"][0]["model"];
        EXPECT_EQ(document["notification"]["type"], "com.hvn.portal.app.delete");
        EXPECT_EQ(model["appId"], Utf8(kKnownApps[row].appId));
        EXPECT_EQ(model["version"], "");
        EXPECT_FALSE(model.contains("openAction"));
        EXPECT_EQ(apps.apps[row].reported, 0);
        EXPECT_EQ(apps.apps[row].exePath, u"");
        EXPECT_EQ(apps.apps[row].version, u"");
    }
}

TEST_F(PortalMessagesTest, RefreshListsEveryDriveGivenToIt) {
    DeviceRecord first = MakeDrive(u"A");
    DeviceRecord second = MakeDrive(u"B");

    client.SendDeviceRefresh({first, second});

    // Context entries follow the order of the records given.
    json context = LastDocument()["notification"]["context"];
    ASSERT_EQ(context.size(), 2u);
    EXPECT_EQ(context[0]["model"]["serial"], "A");
    EXPECT_EQ(context[1]["model"]["serial"], "B");
}

// Values a drive, an installer or a translation may hand over.
const std::u16string kHostileValues[] = {
    u"Say \"hi\"",
    u"back\\slash and trailing \\",
    u"line\nfeed\ttab\x01\x1f",
    u"%deviceLocked@ %readOnly@ %deviceOpenAction@ %url@ %command@ %context@",
    u"\",\"readOnly\": \"%readOnly@\"",
    u"\",\"hasTimeMachineBackup\": \"%hasTimeMachineBackup@\"",
    u"Donn\u00e9es \u2713 \U0001F600 \u65e5\u672c",
    u"}]}}{\"model\": [",
};

class HostileValues : public PortalMessagesTest,
                      public ::testing::WithParamInterface<std::u16string> {};

// Every string field of the drive takes the value, capacity included, and reads back as a string;
// the marker-shaped and field-closing values must not add keys such as readOnly or openAction.
TEST_P(HostileValues, DeviceModelStaysValidAndReadsBackExactly) {
    const std::u16string& value = GetParam();
    DeviceRecord record = MakeDrive(value);
    record.type = value;
    record.deviceId = value + u"_id";
    record.name = value;
    record.firmware = value;
    record.capacity = value;
    // Root, name, size and free space: the size is non-zero so the volume is kept, and the root
    // stays literal in the url.
    AddVolumes(record, {VolumeRecord{u"E:\\", value, u"12", value}});

    client.SendDeviceMessage(record, PortalMessageKind::DevicePost);

    json model = LastModel();
    std::string expected = Utf8(value);
    EXPECT_EQ(model["deviceId"], Utf8(value + u"_id"));
    EXPECT_EQ(model["serial"], expected);
    EXPECT_EQ(model["type"], expected);
    EXPECT_EQ(model["name"], expected);
    EXPECT_EQ(model["firmware"], expected);
    EXPECT_EQ(model["capacity"], expected);
    EXPECT_EQ(model["isLocked"], false);
    EXPECT_EQ(model["hasPassword"], true);
    EXPECT_FALSE(model.contains("openAction"));
    EXPECT_FALSE(model.contains("readOnly"));
    ASSERT_EQ(model["volumes"].size(), 1u);
    EXPECT_EQ(model["volumes"][0]["volumeName"], expected);
    EXPECT_EQ(model["volumes"][0]["spaceAvailable"], expected);
    EXPECT_EQ(model["volumes"][0]["openAction"]["url"], "E:\\");
}

// The device id reaches four places: the quoted open-action argument, the notification uuid with
// its kind suffix, ownerDeviceId, and the delete request's uuid.
TEST_P(HostileValues, LockedDriveArgumentAndNotificationReadBackExactly) {
    const std::u16string& value = GetParam();
    DeviceRecord record = MakeDrive();
    record.deviceId = value;
    record.locked = 1;
    AddVolumes(record, {MakeVolume(u'F')});
    platform.files.AddFile(u"F:\\HV Unlocker.exe");

    client.SendDeviceMessage(record, PortalMessageKind::DevicePut);
    json model = LastModel();
    client.SendDeviceInformation(record, DriveNotificationKind::DriveLocked, value);
    json information = LastModel();
    client.DeleteNotification(value);
    json uuid = LastModel();

    std::string expected = Utf8(value);
    EXPECT_EQ(model["openAction"]["argument"],
              "\"-deviceId " + expected + " -function DriveLocked\"");
    EXPECT_EQ(information["uuid"], expected + "_DriveLocked");
    EXPECT_EQ(information["ownerDeviceId"], expected);
    EXPECT_EQ(information["message"], expected);
    EXPECT_EQ(information["action"]["argument"],
              "-deviceId " + expected + " -function DriveLocked");
    EXPECT_EQ(uuid["uuid"], expected);
}

// Every app field except the command path takes the value; statusMessage stays empty.
TEST_P(HostileValues, AppModelReadsBackExactly) {
    const std::u16string& value = GetParam();

    client.SendAppMessage(value, value, value, u"C:\\Apps\\x.exe", value,
                          PortalMessageKind::AppPost);

    json model = LastModel();
    std::string expected = Utf8(value);
    EXPECT_EQ(model["appId"], expected);
    EXPECT_EQ(model["name"], expected);
    EXPECT_EQ(model["version"], expected);
    EXPECT_EQ(model["statusMessage"], "");
    EXPECT_EQ(model["openAction"]["argument"], expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileValues, ::testing::ValuesIn(kHostileValues));

struct PathCase {
    std::u16string path;  // as the app record keeps it
    std::string readBack;
};

class CommandPaths : public PortalMessagesTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CommandPaths, ReadBackExactlyAndStayValid) {
    client.SendAppMessage(u"id", u"n", u"1", GetParam().path, u"", PortalMessageKind::AppPost);

    EXPECT_EQ(LastModel()["openAction"]["command"], "\"" + GetParam().readBack + "\"");
}

// Quotes, a trailing backslash, a tab, and text that looks like a JSON unicode escape must all
// survive inside the quoted command.
INSTANTIATE_TEST_SUITE_P(Cases, CommandPaths,
                         ::testing::Values(PathCase{u"C:\\Program Files\\HV\\HVDiskToolkit.exe",
                                                    "C:\\Program Files\\HV\\HVDiskToolkit.exe"},
                                           PathCase{u"C:\\new\\tool.exe", "C:\\new\\tool.exe"},
                                           PathCase{u"C:\\odd \"name\".exe",
                                                    "C:\\odd \"name\".exe"},
                                           PathCase{u"C:\\ends with \\", "C:\\ends with \\"},
                                           PathCase{u"C:\\tab\there", "C:\\tab\there"},
                                           PathCase{u"C:\\\\ud800x", "C:\\\\ud800x"}));

}  // namespace
