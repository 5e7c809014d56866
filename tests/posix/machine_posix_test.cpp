// Tests of the machine root: Windows <-> host path mapping and re-reading the description.
#include <vector>

#include "base/text.h"
#include "machine/description.h"
#include "tests/posix/machine_root_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using posix_test::MachineRootTest;

// Inherits the fixture's fresh root and a machine installed as the current one for the length of
// each test.
class MachinePathTest : public MachineRootTest {};

TEST_F(MachinePathTest, MapsWindowsPathsIntoTheRoot) {
    struct Case {
        std::u16string windows;
        fs::path host;  // relative to the root unless absolute
    };
    const std::vector<Case> cases = {
        {u"C:\\ProgramData\\Halvorn", "drives/c/ProgramData/Halvorn"},
        {u"c:\\a", "drives/c/a"},
        {u"C:", "drives/c"},
        {u"C:\\", "drives/c"},
        {u"E:/x/y", "drives/e/x/y"},
        {u"C:\\.\\a\\\\b\\", "drives/c/a/b"},
        {u"Z:\\tmp\\x", "/tmp/x"},
        {u"Z:\\", "/"},
        {u"\\\\.\\E:\\hvTmpFile.HV0", "drives/e/hvTmpFile.HV0"},
        {u"\\\\?\\E:\\x", "drives/e/x"},
        {u"\\\\.\\pipe\\jdoe.hvn.smb.7uF14r", "pipe/jdoe.hvn.smb.7uF14r"},
        {u"\\\\.\\PIPE\\p", "pipe/p"},
        {u"C:\\Program Files (x86)\\Ä", "drives/c/Program Files (x86)/Ä"},
    };
    for (const auto& c : cases) {
        // Only the Z: cases expect absolute host paths; every other expectation is joined onto
        // this test's root.
        fs::path expected = c.host.is_absolute() ? c.host : root / c.host;
        EXPECT_EQ(machine.ToHostPath(c.windows), expected) << text::ToUtf8(c.windows);
    }
}

// A ".." stops at the mapped area's top: C:\a\..\..\..\etc\passwd climbs from a to drives/c and no
// further, giving drives/c/etc/passwd, and E:\..\c\x stays on drive e.
TEST_F(MachinePathTest, NeverClimbsAboveADrivesRoot) {
    EXPECT_EQ(machine.ToHostPath(u"C:\\a\\..\\..\\..\\etc\\passwd"), root / "drives/c/etc/passwd");
    EXPECT_EQ(machine.ToHostPath(u"\\\\.\\E:\\..\\c\\x"), root / "drives/e/c/x");
    EXPECT_EQ(machine.ToHostPath(u"\\\\.\\pipe\\..\\..\\x"), root / "pipe/x");
    EXPECT_EQ(machine.ToHostPath(u"Z:\\..\\tmp"), fs::path("/tmp"));
}

TEST_F(MachinePathTest, LeavesUnmappablePathsEmpty) {
    // Each gives an empty path: empty, relative, rooted without a drive, server shares,
    // drive-relative C:x, the letters A and B, a digit, and device names other than pipe.
    for (std::u16string path : {u"", u"relative\\x", u"\\rooted", u"\\\\server\\share\\x", u"C:x",
                                u"A:\\x", u"B:", u"1:\\x", u"\\\\.\\COM1"}) {
        EXPECT_TRUE(machine.ToHostPath(path).empty()) << text::ToUtf8(path);
    }
}

// A drive root keeps its trailing backslash (E:\), ".." is resolved, and a host path outside
// drives/, even the root's own pipe folder, becomes Z: followed by the host path with backslashes.
TEST_F(MachinePathTest, NamesHostPathsInWindowsForm) {
    EXPECT_EQ(machine.ToWindowsPath(root / "drives/c/ProgramData"), u"C:\\ProgramData");
    EXPECT_EQ(machine.ToWindowsPath(root / "drives/e"), u"E:\\");
    EXPECT_EQ(machine.ToWindowsPath(root / "drives/c/a/../b"), u"C:\\b");
    EXPECT_EQ(machine.ToWindowsPath("/usr/bin/env"), u"Z:\\usr\\bin\\env");
    EXPECT_EQ(machine.ToWindowsPath("/"), u"Z:\\");
    EXPECT_EQ(machine.ToWindowsPath(root / "pipe/p"),
              u"Z:" + text::Replaced(text::FromUtf8((root / "pipe/p").string()), u"/", u"\\"));
}

TEST_F(MachinePathTest, RoundTripsDrivePaths) {
    for (std::u16string path : {u"C:\\ProgramData\\Halvorn\\Logs", u"E:\\", u"Z:\\tmp"}) {
        EXPECT_EQ(machine.ToWindowsPath(machine.ToHostPath(path)), path);
    }
}

class MachineDescriptionTest : public MachineRootTest {
  protected:
    // Stores every notification as a (before, after) pair; listenerId is kept so a test can
    // unsubscribe.
    void Record() {
        listenerId = machine.AddListener(
            [this](const json& before, const json& after) { changes.emplace_back(before, after); });
    }
    std::vector<std::pair<json, json>> changes;
    size_t listenerId = 0;
};

// Refresh returns true only when the file differs from what was last read, so the second call
// after the change is false and the listener hears the change exactly once.
TEST_F(MachineDescriptionTest, RefreshReportsAChangedFileOnceToTheListeners) {
    Describe({{"power", "running"}});
    Record();
    EXPECT_FALSE(machine.Refresh());
    WriteFile(machine.DescriptionPath(), R"({"power": "suspended"})");
    EXPECT_TRUE(machine.Refresh());
    EXPECT_FALSE(machine.Refresh());
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first["power"], "running");
    EXPECT_EQ(changes[0].second["power"], "suspended");
    EXPECT_EQ(hv_machine::String(machine.Description(), "power"), "suspended");
}

// A file that does not parse makes Refresh return false, keeps the previous description and
// notifies no one.
TEST_F(MachineDescriptionTest, AMalformedFileKeepsTheLastGoodDescription) {
    Describe({{"user", "jdoe"}});
    Record();
    WriteFile(machine.DescriptionPath(), "{ not json");
    EXPECT_FALSE(machine.Refresh());
    EXPECT_EQ(hv_machine::String(machine.Description(), "user"), "jdoe");
    EXPECT_TRUE(changes.empty());
}

// The listener is removed before Describe writes, so the change that follows reaches no recorded
// callback.
TEST_F(MachineDescriptionTest, ARemovedListenerHearsNothing) {
    Record();
    machine.RemoveListener(listenerId);
    Describe({{"power", "suspended"}});
    EXPECT_TRUE(changes.empty());
}

// Mistyped values fall back to the given default ("two" is no integer, 5 is no string), a
// slash-separated key walks into nested objects, and a missing nested path reads as false.
TEST_F(MachineDescriptionTest, ReadersFallBackOnMissingOrMistypedFields) {
    Describe({{"sessionId", "two"}, {"user", 5}, {"driveService", {{"instance", 3}}}});
    EXPECT_EQ(hv_machine::Integer(machine.Description(), "sessionId", 1), 1);
    EXPECT_EQ(hv_machine::String(machine.Description(), "user", "x"), "x");
    EXPECT_EQ(hv_machine::Integer(machine.Description(), "driveService/instance"), 3);
    EXPECT_FALSE(hv_machine::Boolean(machine.Description(), "missing/deeper"));
}

}  // namespace
