// The installed-app scan as the portal sees it: the messages PortalClient writes to the pipe and
// the app records it keeps, with Windows Installer, the process list and the folders faked.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/known_apps.h"
#include "base/text.h"
#include "portal/json_template.h"
#include "portal/portal_client.h"
#include "support/fake_installer.h"
#include "support/fake_portal_platform.h"
#include "support/fake_processes.h"

namespace {

using test_support::FakeInstaller;

// Row indices into kKnownApps; InstallApp installs by row, and scan.apps keeps its records in the
// same row order.
constexpr size_t kZivi = 0;
constexpr size_t kZaduvezur = 1;
constexpr size_t kVideduder = 3;

// The parts of one app message that the scan decides.
struct AppMessage {
    // The part of the "type" value after the "com.hvn.portal." prefix, such as "app.post" or
    // "app.delete".
    std::string kind;
    std::string appId;
    std::string name;
    std::string version;
    std::optional<std::string> command;  // the open action's program, as it stands in the JSON
    std::string argument;
};

// Returns the text between the first `open` and the next `close` after it. For example, `"name":
// "X"` with open `"name": "` and close `"` gives X. An absent `open` gives "<missing>", so an
// expected "" means the field is present but empty. If `close` is absent, find returns npos and
// substr takes the rest of the text.
std::string Between(const std::string& text, std::string_view open, std::string_view close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) {
        return "<missing>";
    }
    const size_t from = start + open.size();
    return text.substr(from, text.find(close, from) - from);
}

// Each field is taken from its first occurrence in the body. command stays nullopt unless
// "openAction" appears, which lets tests tell a post without an open action from one with an empty
// command. The command is read between escaped quotes and keeps its JSON escaping, so backslashes
// come out doubled.
AppMessage Parse(const std::string& body) {
    AppMessage message;
    message.kind = Between(body, "\"type\": \"com.hvn.portal.", "\"");
    message.appId = Between(body, "\"appId\": \"", "\"");
    message.name = Between(body, "\"name\": \"", "\"");
    message.version = Between(body, "\"version\": \"", "\"");
    if (body.find("\"openAction\"") != std::string::npos) {
        message.command = Between(body, "\"command\": \"\\\"", "\\\"\"");
        message.argument = Between(body, "\"argument\": \"", "\"");
    }
    return message;
}

std::string Utf8(std::u16string_view s) {
    return text::ToUtf8(s);
}

class InstalledAppScanTest : public ::testing::Test {
  protected:
    // Wires the fake process list and installer into the portal's platform layer before the client
    // is built.
    InstalledAppScanTest() {
        portal.layer.processes = &processes;
        portal.layer.installer = &installer;
        client = std::make_unique<PortalClient>();
    }

    void InstallApp(size_t row, std::optional<std::u16string> version,
                    std::optional<std::u16string> location) {
        installer.Install(kKnownApps[row].upgradeCode, ProductCode(row), std::move(version),
                          std::move(location));
    }
    // Appends the row's decimal to a fixed prefix, so each row gets its own product code; row 3
    // gives "{00000000-0000-0000-0000-000000000003}".
    static std::u16string ProductCode(size_t row) {
        return u"{00000000-0000-0000-0000-00000000000" + text::Decimal(static_cast<int64_t>(row)) +
               u"}";
    }

    // Runs one scan pass and returns the app messages it sent.
    std::vector<AppMessage> Scan() {
        // Clears the requests of earlier passes, so only this pass's messages are returned.
        portal.pipe.requests.clear();
        scan.ScanInstalledApps(*client);
        std::vector<AppMessage> messages;
        for (const std::string& request : portal.pipe.requests) {
            // The body starts after the first blank line (CRLF CRLF) that ends the request
            // headers; the +4 skips that separator.
            messages.push_back(Parse(request.substr(request.find("\r\n\r\n") + 4)));
        }
        return messages;
    }

    test_support::FakePortalPlatform portal;
    test_support::FakeProcesses processes;
    FakeInstaller installer;
    AppReconciler scan;
    std::unique_ptr<PortalClient> client;
};

TEST_F(InstalledAppScanTest, FirstSightPostsOnceAndLaterPassesStayQuiet) {
    InstallApp(kZivi, u"2.1.0.7", u"C:\\Program Files\\Halvorn\\HV Zivi Zadoduv");

    const auto first = Scan();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, "app.post");
    EXPECT_EQ(first[0].appId, "com.hvn.branded.disktoolkit");
    EXPECT_EQ(first[0].name, "HV Zivi Zadoduv");
    EXPECT_EQ(first[0].version, "2.1.0.7");
    // Doubled backslashes: the expected value is the JSON-escaped path, built as install location
    // + "\\" + the row's executable name.
    EXPECT_EQ(first[0].command,
              R"(C:\\Program Files\\Halvorn\\HV Zivi Zadoduv\\HVDiskToolkit.exe)");
    EXPECT_EQ(first[0].argument, "");
    EXPECT_EQ(scan.apps[kZivi].reported, 1);

    // Unchanged installs send nothing on the second and third passes, because the record already
    // holds reported = 1 and the same version.
    EXPECT_TRUE(Scan().empty());
    EXPECT_TRUE(Scan().empty());
}

TEST_F(InstalledAppScanTest, VersionChangePostsAgain) {
    InstallApp(kZaduvezur, u"1.0", u"C:\\Apps\\Zaduvezur");
    Scan();
    InstallApp(kZaduvezur, u"1.1", u"C:\\Apps\\Zaduvezur");

    const auto messages = Scan();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, "app.post");
    EXPECT_EQ(messages[0].version, "1.1");
    EXPECT_EQ(scan.apps[kZaduvezur].version, u"1.1");
}

TEST_F(InstalledAppScanTest, PathChangeAloneSendsNothingButTheRecordFollows) {
    InstallApp(kZivi, u"3.0", u"C:\\Old");
    Scan();
    InstallApp(kZivi, u"3.0", u"D:\\New");

    EXPECT_TRUE(Scan().empty());
    // The record takes the new folder even though no message goes out, so a later post would carry
    // the new path.
    EXPECT_EQ(scan.apps[kZivi].exePath, u"D:\\New\\HVDiskToolkit.exe");
}

TEST_F(InstalledAppScanTest, RemovalSendsOneDeleteCarryingOnlyTheId) {
    InstallApp(kZivi, u"3.0", u"C:\\Apps");
    Scan();
    installer.Remove(kKnownApps[kZivi].upgradeCode);

    const auto messages = Scan();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, "app.delete");
    EXPECT_EQ(messages[0].appId, "com.hvn.branded.disktoolkit");
    EXPECT_EQ(messages[0].name, "");
    EXPECT_EQ(messages[0].version, "");
    EXPECT_EQ(messages[0].command, std::nullopt);
    // A delete resets the whole record, so reinstalling the app later counts as a first sight and
    // posts again.
    EXPECT_EQ(scan.apps[kZivi].reported, 0);
    EXPECT_EQ(scan.apps[kZivi].version, u"");
    EXPECT_EQ(scan.apps[kZivi].exePath, u"");

    EXPECT_TRUE(Scan().empty());
}

// The apps are installed in reverse row order, yet the messages come in table order 0, 1, 3. Row 2
// is never installed, so it sends nothing and its record stays at reported = 0.
TEST_F(InstalledAppScanTest, EveryAppInstalledIsPostedInTableOrderWithoutKeepwell) {
    InstallApp(kVideduder, u"4", u"C:\\RA");
    InstallApp(kZaduvezur, u"2", u"C:\\Z");
    InstallApp(kZivi, u"1", u"C:\\D");

    const auto messages = Scan();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].appId, "com.hvn.branded.disktoolkit");
    EXPECT_EQ(messages[1].appId, "com.hvn.branded.zaduvezur");
    EXPECT_EQ(messages[2].appId, "com.hvn.branded.videduder");
    EXPECT_EQ(messages[2].argument, "-launchvideduderdefault");
    EXPECT_EQ(scan.apps[2].reported, 0);
}

TEST_F(InstalledAppScanTest, TwoInstallerProcessesHoldTheChangeBackUntilOneEnds) {
    InstallApp(kZivi, u"1", u"C:\\D");
    Scan();
    installer.Remove(kKnownApps[kZivi].upgradeCode);
    // Image names match regardless of case: "msiexec.exe" and "MsiExec.EXE" count as two installer
    // processes, and with two the pass ends before products are enumerated.
    processes.imageNames =
        std::vector<std::u16string>{u"explorer.exe", u"msiexec.exe", u"MsiExec.EXE"};
    const int enumerationsBefore = installer.enumerations;

    EXPECT_TRUE(Scan().empty());
    // An unchanged enumeration count shows the installer database was not read at all while the
    // pass was held.
    EXPECT_EQ(installer.enumerations, enumerationsBefore);
    EXPECT_EQ(scan.apps[kZivi].reported, 1);

    // With a single installer process left, the pass runs and the removal held back earlier is
    // sent.
    processes.imageNames = std::vector<std::u16string>{u"explorer.exe", u"msiexec.exe"};
    const auto messages = Scan();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, "app.delete");
}

TEST_F(InstalledAppScanTest, UnreadableProcessListDoesNotStopThePass) {
    // nullopt stands for a process list that cannot be read; the pass goes on as if no installer
    // were running.
    processes.imageNames = std::nullopt;
    InstallApp(kZivi, u"1", u"C:\\D");

    EXPECT_EQ(Scan().size(), 1u);
}

TEST_F(InstalledAppScanTest, UnreadableLocationPostsWithoutOpenAction) {
    // Without a location the post omits the open action and the record keeps an empty executable
    // path.
    InstallApp(kZivi, u"5.0", std::nullopt);

    const auto messages = Scan();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].version, "5.0");
    EXPECT_EQ(messages[0].command, std::nullopt);
    EXPECT_EQ(scan.apps[kZivi].exePath, u"");
}

TEST_F(InstalledAppScanTest, UnreadableVersionPostsAnEmptyVersion) {
    InstallApp(kZivi, std::nullopt, u"C:\\D");

    const auto messages = Scan();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].version, "");
    EXPECT_EQ(scan.apps[kZivi].version, u"");
}

// How the executable path is built from the install location, as the record keeps it.
struct PathCase {
    // name becomes the test's name; programFiles is what the fake installer reports as the Program
    // Files folder, and folders are made in the fake file system before the scan.
    const char* name;
    size_t row;
    std::u16string location;
    std::u16string programFiles;
    std::set<std::u16string> folders;
    std::u16string expected;
};

class ExecutablePathTest : public InstalledAppScanTest,
                           public ::testing::WithParamInterface<PathCase> {};

TEST_P(ExecutablePathTest, BuildsThePathAndSendsItEscaped) {
    const PathCase& c = GetParam();
    installer.programFilesFolder = c.programFiles;
    for (const std::u16string& folder : c.folders) {
        portal.files.MakeDirectory(folder);
    }
    InstallApp(c.row, u"1", c.location);

    const auto messages = Scan();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(scan.apps[c.row].exePath, c.expected);
    // The sent command is the JSON-escaped UTF-8 form of the same path the record keeps.
    EXPECT_EQ(messages[0].command, Utf8(json_template::EscapeText(c.expected)));
}

// The folder whose presence decides the kVideduder cases with an empty location.
const std::u16string kX86Ror = u"C:\\Program Files (x86)\\Halvorn\\HV Ror Avududu";

// A trailing backslash does not double. An empty location elsewhere yields a bare "\\" +
// executable name. For kVideduder with no location, the x86 folder wins whenever it exists,
// whichever Program Files form is reported. Without it, " (x86)" is dropped from the reported
// folder, and an empty Program Files leaves a leading backslash.
INSTANTIATE_TEST_SUITE_P(
    Locations, ExecutablePathTest,
    ::testing::Values(
        PathCase{"TrailingBackslashCollapses",
                 kZivi,
                 u"D:\\Apps\\",
                 u"",
                 {},
                 u"D:\\Apps\\HVDiskToolkit.exe"},
        PathCase{"EmptyLocationOutsideRorAvududu", kZaduvezur, u"", u"", {}, u"\\HVZaduvezur.exe"},
        PathCase{
            "RorAvududuLocationGiven", kVideduder, u"E:\\RA", u"", {}, u"E:\\RA\\HVAppConsole.exe"},
        PathCase{"RorAvududuUnderX86Folder",
                 kVideduder,
                 u"",
                 u"C:\\Program Files",
                 {kX86Ror},
                 u"C:\\Program Files (x86)\\Halvorn\\HV Ror Avududu\\HVAppConsole.exe"},
        PathCase{"RorAvududuX86FolderReportedByTheShell",
                 kVideduder,
                 u"",
                 u"C:\\Program Files (x86)",
                 {kX86Ror},
                 u"C:\\Program Files (x86)\\Halvorn\\HV Ror Avududu\\HVAppConsole.exe"},
        PathCase{"RorAvududuWithoutX86Folder",
                 kVideduder,
                 u"",
                 u"C:\\Program Files (x86)",
                 {},
                 u"C:\\Program Files\\Halvorn\\HV Ror Avududu\\HVAppConsole.exe"},
        PathCase{"RorAvududuWithoutProgramFiles",
                 kVideduder,
                 u"",
                 u"",
                 {},
                 u"\\Halvorn\\HV Ror Avududu\\HVAppConsole.exe"}),
    [](const ::testing::TestParamInfo<PathCase>& test) { return std::string(test.param.name); });

}  // namespace
