// portal-sim's machine panel edits machine.json the way the host-machine notes describe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine_panel.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using portal_sim::MachinePanel;

// The baseline machine. Drives 1 and 2 share serial RS7700 and are both RAID members, so a RAID
// control on one can be checked on the other. Each drive letter has a matching entry under
// "volumes".
const json kMachine = json::parse(R"({
  "user": "demo",
  "driveService": {"state": "running", "instance": 3, "drives": [
    {"serial": "SN0001", "displayName": "My Drive", "letters": "E", "passwordProtected": true},
    {"serial": "RS7700", "displayName": "Studio RAID", "letters": "F", "raidMember": true},
    {"serial": "RS7700", "displayName": "Studio RAID", "letters": "G", "raidMember": true}
  ]},
  "volumes": {"E": {"label": "Data"}, "F": {"label": "Projects"}, "G": {"label": "Archive"}}
})");

class MachinePanelTest : public ::testing::Test {
  protected:
    // Each test gets its own folder named after the test, so tests never share a machine.json. The
    // baseline is written with a two-space indent.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("hv-panel-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "machine.json") << kMachine.dump(2);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Rereads the file from disk, so assertions see only what the panel actually wrote, never its
    // in-memory state.
    json Machine() const {
        std::ifstream in(dir_ / "machine.json");
        std::stringstream text;
        text << in.rdbuf();
        return json::parse(text.str());
    }

    fs::path dir_;
};

// One table row. `controls` are applied in order before `pointer`, a JSON pointer, is looked up in
// the reread file.
struct Case {
    const char* name;
    std::vector<json> controls;
    const char* pointer;  // where machine.json changed
    json expected;
};

TEST_F(MachinePanelTest, EachControlEditsItsField) {
    // Service instance cases trace from 3. A stop followed by a start gives 4. A start while
    // running keeps 3. A restart alone gives 4.
    const Case cases[] = {
        {"rename",
         {{{"control", "rename"}, {"drive", 0}, {"name", "Backup"}}},
         "/driveService/drives/0/displayName",
         "Backup"},
        {"lock", {{{"control", "lock"}, {"drive", 0}}}, "/driveService/drives/0/locked", true},
        {"unlock",
         {{{"control", "lock"}, {"drive", 0}}, {{"control", "unlock"}, {"drive", 0}}},
         "/driveService/drives/0/locked",
         false},
        {"hot", {{{"control", "hot"}, {"drive", 1}}}, "/driveService/drives/1/temperatureState", 2},
        {"cool",
         {{{"control", "hot"}, {"drive", 1}}, {{"control", "cool"}, {"drive", 1}}},
         "/driveService/drives/1/temperatureState",
         0},
        {"raid bad reaches the whole set",
         {{{"control", "raidBad"}, {"drive", 1}}},
         "/driveService/drives/2/raidBad",
         true},
        {"stop", {{{"control", "serviceStop"}}}, "/driveService/state", "absent"},
        {"start after stop is a new instance",
         {{{"control", "serviceStop"}}, {{"control", "serviceStart"}}},
         "/driveService/instance",
         4},
        {"start while running changes nothing",
         {{{"control", "serviceStart"}}},
         "/driveService/instance",
         3},
        {"restart", {{{"control", "serviceRestart"}}}, "/driveService/instance", 4},
        {"disconnect", {{{"control", "sessionDisconnected"}}}, "/sessionConnectState", 4},
        {"suspend", {{{"control", "suspend"}}}, "/power", "suspended"},
        {"resume", {{{"control", "suspend"}}, {{"control", "resume"}}}, "/power", "running"},
    };
    for (const Case& c : cases) {
        // The baseline is rewritten and a fresh panel built for every row, so no row sees an
        // earlier row's edits.
        std::ofstream(dir_ / "machine.json") << kMachine.dump(2);
        MachinePanel panel(dir_ / "machine.json");
        for (const json& control : c.controls)
            ASSERT_EQ(panel.Apply(control), "") << c.name;
        EXPECT_EQ(Machine().at(json::json_pointer(c.pointer)), c.expected) << c.name;
    }
}

// Unplugging drive 1 (letter F) removes it from the file, so drive G moves to index 1 and volume F
// disappears. View still lists three drives, with drive 1 marked unplugged, so the panel keeps the
// removed drive. Plugging it back must restore the file exactly, including the drive's position
// and its volume.
TEST_F(MachinePanelTest, UnplugTakesTheDriveAndItsVolumesAndPlugPutsThemBack) {
    MachinePanel panel(dir_ / "machine.json");
    ASSERT_EQ(panel.Apply({{"control", "unplug"}, {"drive", 1}}), "");
    json unplugged = Machine();
    ASSERT_EQ(unplugged["driveService"]["drives"].size(), 2u);
    EXPECT_EQ(unplugged["driveService"]["drives"][1]["letters"], "G");
    EXPECT_FALSE(unplugged["volumes"].contains("F"));
    json view = panel.View();
    EXPECT_EQ(view["drives"].size(), 3u);
    EXPECT_FALSE(view["drives"][1]["plugged"]);

    ASSERT_EQ(panel.Apply({{"control", "plug"}, {"drive", 1}}), "");
    EXPECT_EQ(Machine(), kMachine);
}

// Drive 0 holds two letters, so both volumes E and F must leave and return. Comparing text rather
// than parsed JSON checks that the volume order (G, E, F) and the trailing newline both survive.
TEST_F(MachinePanelTest, UnplugAndPlugGiveBackTheSameText) {
    const std::string before = nlohmann::ordered_json::parse(R"({
      "volumes": {"G": {"label": "Archive"}, "E": {"label": "Data"}, "F": {"label": "Projects"}},
      "driveService": {"drives": [
        {"serial": "SN0001", "letters": "EF"},
        {"serial": "SN0002", "letters": "G"}]}})")
                                   .dump(2) +
                               "\n";
    std::ofstream(dir_ / "machine.json") << before;
    MachinePanel panel(dir_ / "machine.json");
    ASSERT_EQ(panel.Apply({{"control", "unplug"}, {"drive", 0}}), "");
    ASSERT_EQ(panel.Apply({{"control", "plug"}, {"drive", 0}}), "");
    std::ifstream in(dir_ / "machine.json");
    std::stringstream after;
    after << in.rdbuf();
    EXPECT_EQ(after.str(), before);
}

// Drive 7 is beyond the three drives. After each refusal the file must be unchanged.
TEST_F(MachinePanelTest, RefusesWhatItCannotDo) {
    MachinePanel panel(dir_ / "machine.json");
    EXPECT_EQ(panel.Apply({{"control", "lock"}, {"drive", 7}}), "no such drive");
    EXPECT_EQ(panel.Apply({{"control", "rename"}, {"drive", 0}}), "rename needs a name");
    EXPECT_EQ(panel.Apply({{"control", "explode"}, {"drive", 0}}), "unknown control explode");
    EXPECT_EQ(Machine(), kMachine);
}

// The edit must keep this file's member order and four-space indent, and must not add a trailing
// newline.
TEST_F(MachinePanelTest, AnEditKeepsTheFilesOrderAndLayout) {
    // Members in an order of their own, four spaces, no newline at the end.
    const std::string before = R"({
    "user": "demo",
    "volumes": {
        "E": {
            "label": "Data"
        }
    },
    "driveService": {
        "drives": [
            {
                "serial": "SN0001",
                "letters": "E",
                "displayName": "My Drive"
            }
        ],
        "state": "running"
    }
})";
    std::ofstream(dir_ / "machine.json") << before;
    MachinePanel panel(dir_ / "machine.json");
    ASSERT_EQ(panel.Apply({{"control", "rename"}, {"drive", 0}, {"name", "Backup"}}), "");
    std::string expected = before;
    // 8 is the length of "My Drive", so only the name changes in the expected text.
    expected.replace(expected.find("My Drive"), 8, "Backup");
    std::ifstream in(dir_ / "machine.json");
    std::stringstream after;
    after << in.rdbuf();
    EXPECT_EQ(after.str(), expected);
}

// Missing fields show defaults: service running at instance 1, session active, power running,
// drive unlocked. A file with no driveService at all shows the service as absent, and a
// sessionConnectState that is not a known value shows as "unknown".
TEST_F(MachinePanelTest, ViewsTheMachineWithTheAgentsDefaults) {
    std::ofstream(dir_ / "machine.json") << R"({"driveService": {"drives": [{"serial": "S1"}]}})";
    json view = MachinePanel(dir_ / "machine.json").View();
    EXPECT_EQ(view["service"], json({{"state", "running"}, {"instance", 1}}));
    EXPECT_EQ(view["session"], "active");
    EXPECT_EQ(view["power"], "running");
    EXPECT_EQ(view["drives"][0]["locked"], false);

    std::ofstream(dir_ / "machine.json") << R"({"sessionConnectState": "x"})";
    view = MachinePanel(dir_ / "machine.json").View();
    EXPECT_EQ(view["service"]["state"], "absent");
    EXPECT_EQ(view["session"], "unknown");
}

}  // namespace
