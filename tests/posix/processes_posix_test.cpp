// posix processes against the real system: the Windows command-line rules, the program search,
// image names from /proc, hidden runs, and the taskkill tool.
#include "platform/posix/processes_posix.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/text.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using posix_layer::FindProgram;
using posix_layer::ImageNameOf;
using posix_layer::SplitWindowsCommandLine;

struct SplitCase {
    const char* name;
    std::string commandLine;
    std::vector<std::string> expected;
};

class SplitWindowsCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsCommandLineTest, SplitsAsWindowsDoes) {
    EXPECT_EQ(SplitWindowsCommandLine(GetParam().commandLine), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitWindowsCommandLineTest,
    ::testing::Values(
        SplitCase{"Taskkill",
                  "taskkill /f /im HVDiskToolkitHelper.exe",
                  {"taskkill", "/f", "/im", "HVDiskToolkitHelper.exe"}},
        SplitCase{"BlanksBetweenArguments", "a \t b   c ", {"a", "b", "c"}},
        SplitCase{"QuotedProgramKeepsBackslashes",
                  R"("C:\Program Files\x.exe" y)",
                  {R"(C:\Program Files\x.exe)", "y"}},
        SplitCase{"ProgramEndsAtItsClosingQuote", R"("a b"c d)", {"a b", "c", "d"}},
        SplitCase{"UnquotedProgramKeepsQuotesAndBackslashes", R"(a\"b c)", {R"(a\"b)", "c"}},
        SplitCase{"QuotedArgument", R"(p "x y" z)", {"p", "x y", "z"}},
        SplitCase{"BackslashesWithoutQuoteAreLiteral", R"(p a\\b\c)", {"p", R"(a\\b\c)"}},
        SplitCase{"EvenBackslashesBeforeQuote", R"(p a\\"b c")", {"p", R"(a\b c)"}},
        SplitCase{"OddBackslashesBeforeQuote", R"(p a\\\"b)", {"p", R"(a\"b)"}},
        SplitCase{"EscapedQuote", R"(p \"x\")", {"p", R"("x")"}},
        SplitCase{"EmptyQuotedArgument", R"(p "" x)", {"p", "", "x"}},
        SplitCase{
            "DoubledQuoteInsideQuotesIsLiteralAndCloses", R"(p "a""b c")", {"p", R"(a"b)", "c"}},
        SplitCase{"TripledQuoteOutsideQuotes", R"(p """a)", {"p", R"("a)"}},
        SplitCase{"TrailingBackslashes", R"(p a\\)", {"p", R"(a\\)"}},
        SplitCase{"UnclosedQuoteRunsToTheEnd", R"(p "a b)", {"p", "a b"}},
        SplitCase{"EmptyLine", "", {""}}),
    [](const ::testing::TestParamInfo<SplitCase>& test) { return std::string(test.param.name); });

// A scratch folder, removed at the end.
class ScratchFolder {
  public:
    ScratchFolder() {
        path_ = fs::temp_directory_path() /
                ("hv-processes-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

    fs::path CopyProgram(const fs::path& from, const std::string& as) const {
        const fs::path to = path_ / as;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, fs::perms::owner_all);
        return to;
    }

  private:
    static inline int counter_ = 0;
    fs::path path_;
};

TEST(FindProgramTest, TriesTheNameThenWithExeAddedOrRemoved) {
    ScratchFolder first;
    ScratchFolder second;
    const fs::path plain = first.CopyProgram("/bin/true", "tool");
    const fs::path withExe = second.CopyProgram("/bin/true", "helper.exe");
    const std::string searchPath = first.Path().string() + ":" + second.Path().string();

    EXPECT_EQ(FindProgram("tool", searchPath), plain);
    EXPECT_EQ(FindProgram("tool.exe", searchPath), plain);
    EXPECT_EQ(FindProgram("helper", searchPath), withExe);
    EXPECT_EQ(FindProgram("helper.exe", searchPath), withExe);
    EXPECT_EQ(FindProgram("missing", searchPath), std::nullopt);
    EXPECT_EQ(FindProgram("tool", ""), std::nullopt);
}

TEST(FindProgramTest, IgnoresFilesThatAreNotExecutable) {
    ScratchFolder folder;
    std::ofstream(folder.Path() / "notes.exe") << "text";

    EXPECT_EQ(FindProgram("notes", folder.Path().string()), std::nullopt);
}

pid_t Spawn(const fs::path& program, std::vector<std::string> arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

int WaitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A harmless program (sleep) under an image name of the test's own, so that no other test or
// agent on this machine ends it.
class RenamedProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        imageName = "HVTestHelper" + std::to_string(::getpid()) + ".exe";
        program = folder.CopyProgram("/bin/sleep", imageName);
    }
    void TearDown() override {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) {
            WaitStatus(pid);
        }
    }
    void Start() { pid = Spawn(program, {"60"}); }

    // Runs the built taskkill and returns its exit code.
    int Taskkill(const std::string& name) {
        const pid_t tool = Spawn(HV_TASKKILL_PATH, {"/f", "/im", name});
        const int status = WaitStatus(tool);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScratchFolder folder;
    std::string imageName;
    fs::path program;
    pid_t pid = 0;
};

TEST_F(RenamedProcessTest, ImageNameIsTheExecutablesFileName) {
    Start();

    EXPECT_EQ(ImageNameOf(pid), imageName);
    posix_layer::PosixProcesses processes;
    const auto names = processes.RunningImageNames();
    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), text::FromUtf8(imageName)), names->end());
}

TEST_F(RenamedProcessTest, ImageNameSurvivesTheRemovalOfTheFile) {
    Start();
    fs::remove(program);

    EXPECT_EQ(ImageNameOf(pid), imageName);
}

TEST_F(RenamedProcessTest, EndedProcessAwaitingItsParentIsNotListed) {
    Start();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // Until it is reaped the process stays in /proc as a zombie under its short name.
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, pid, &ended, WEXITED | WNOWAIT), 0);

    posix_layer::PosixProcesses processes;
    const auto names = processes.RunningImageNames();
    ASSERT_TRUE(names.has_value());
    for (const auto& name : *names) {
        EXPECT_FALSE(text::FromUtf8(imageName).starts_with(name)) << text::ToUtf8(name);
    }
    EXPECT_EQ(Taskkill(imageName), 128);
}

TEST_F(RenamedProcessTest, TaskkillEndsTheProcessIgnoringCase) {
    Start();
    std::string upper = imageName;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    EXPECT_EQ(Taskkill(upper), 0);
    const int status = WaitStatus(pid);
    pid = 0;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(RenamedProcessTest, TaskkillExits128WhenNoneRuns) {
    EXPECT_EQ(Taskkill(imageName), 128);
}

TEST(RunHiddenAndWaitTest, RunsTheProgramToItsEnd) {
    ScratchFolder folder;
    const fs::path marker = folder.Path() / "ran";
    posix_layer::PosixProcesses processes;

    EXPECT_EQ(processes.RunHiddenAndWait("/bin/sh -c \"echo hi > '" + marker.string() + "'\""), 1);
    EXPECT_TRUE(fs::exists(marker));
}

TEST(RunHiddenAndWaitTest, FailingExitCodeStillCountsAsRun) {
    posix_layer::PosixProcesses processes;
    EXPECT_EQ(processes.RunHiddenAndWait("/bin/false"), 1);
}

TEST(RunHiddenAndWaitTest, MissingProgramCannotStart) {
    posix_layer::PosixProcesses processes;
    EXPECT_EQ(processes.RunHiddenAndWait("hv-no-such-program-here /x"), 0);
    EXPECT_EQ(processes.RunHiddenAndWait(""), 0);
}

TEST(RunHiddenAndWaitTest, LargeOutputDoesNotStallTheWait) {
    posix_layer::PosixProcesses processes;
    EXPECT_EQ(processes.RunHiddenAndWait("/bin/sh -c \"head -c 4000000 /dev/zero; "
                                         "head -c 4000000 /dev/zero >&2\""),
              1);
}

}  // namespace
