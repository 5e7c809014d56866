// posix processes against the real system: the Windows command-line rules, the program search,
// image names from /proc, hidden runs, and the taskkill tool.
#include "posix/processes_posix.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

// Declared for posix_spawn, so children inherit this process's environment, and so EnvironmentWith
// can copy it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using posix_layer::FindProgram;
using posix_layer::ImageNameOf;
using posix_layer::ProcessNames;
using posix_layer::SplitWindowsCommandLine;

// One command line and the argv it must split into; name becomes the test's suffix through the
// name generator below.
struct SplitCase {
    const char* name;
    std::string commandLine;
    std::vector<std::string> expected;
};

class SplitWindowsCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWindowsCommandLineTest, SplitsAsWindowsDoes) {
    EXPECT_EQ(SplitWindowsCommandLine(GetParam().commandLine), GetParam().expected);
}

// The first token follows program-name rules (a quoted name keeps backslashes and ends at its
// closing quote; an unquoted one keeps quotes and backslashes), and later tokens follow argument
// rules. Example: in a\\"b c", the two backslashes before the quote halve to one, and the quote
// opens quoting, so the space stays and the result is a\b c. An empty line still yields one empty
// program name.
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
    // The pid plus a per-process counter keeps several folders in one test apart.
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

    // Copies a binary under a new file name and gives the owner read, write and execute, so it can
    // run and shows that name as its image name; an existing copy is overwritten.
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

// The two folders are joined with ':' as a search path. Each name is tried as given, then with
// ".exe" added or removed, so "tool.exe" finds the file tool and "helper" finds helper.exe; an
// empty search path finds nothing.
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

// A file named notes.exe that is not executable is passed over, so nothing is found.
TEST(FindProgramTest, IgnoresFilesThatAreNotExecutable) {
    ScratchFolder folder;
    std::ofstream(folder.Path() / "notes.exe") << "text";

    EXPECT_EQ(FindProgram("notes", folder.Path().string()), std::nullopt);
}

// argv[0] is the program path. The arguments are taken by value so the pointers from data() stay
// valid until posix_spawn returns; on failure the EXPECT records it and the returned pid is 0.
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

// Blocks until the child ends and reaps it, returning the raw status for the W* macros.
int WaitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// A harmless program (sleep) under an image name of the test's own, so that no other test or
// agent on this machine ends it.
class RenamedProcessTest : public ::testing::Test {
  protected:
    // The pid in the image name keeps concurrent test processes on one host from matching each
    // other's helpers.
    void SetUp() override {
        imageName = "HVTestHelper" + std::to_string(::getpid()) + ".exe";
        program = folder.CopyProgram("/bin/sleep", imageName);
    }
    // Kills and reaps whatever is still running, so no sleep or zombie outlives the test; pid 0
    // marks a process already reaped or never started.
    void TearDown() override {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) {
            WaitStatus(pid);
        }
    }
    // Sixty seconds of sleep outlasts any test, so the helper only ends when a test or TearDown
    // ends it.
    void Start() { pid = Spawn(program, {"60"}); }

    // Runs the built taskkill and returns its exit code.
    int Taskkill(const std::string& name) {
        // The status is turned into an exit code, with -1 when the tool itself did not exit
        // normally.
        const pid_t tool = Spawn(HV_TASKKILL_PATH, {"/f", "/im", name});
        const int status = WaitStatus(tool);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ScratchFolder folder;
    std::string imageName;
    fs::path program;
    pid_t pid = 0;
};

// The name read for the pid is the copy's file name, not "sleep".
TEST_F(RenamedProcessTest, ImageNameIsTheExecutablesFileName) {
    Start();

    EXPECT_EQ(ImageNameOf(pid), imageName);
    posix_layer::PosixProcesses processes;
    const auto names = processes.RunningImageNames();
    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), text::FromUtf8(imageName)), names->end());
}

// Deleting the executable after start leaves the reported name unchanged.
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
    // WNOWAIT waits for the exit but leaves the child unreaped, so it stays a zombie while the
    // list is read.
    ASSERT_EQ(::waitid(P_PID, pid, &ended, WEXITED | WNOWAIT), 0);

    posix_layer::PosixProcesses processes;
    const auto names = processes.RunningImageNames();
    ASSERT_TRUE(names.has_value());
    for (const auto& name : *names) {
        // Checks for prefixes, so a truncated short form of the name also fails the test; taskkill
        // then exits 128, as when no process runs.
        EXPECT_FALSE(text::FromUtf8(imageName).starts_with(name)) << text::ToUtf8(name);
    }
    EXPECT_EQ(Taskkill(imageName), 128);
}

TEST_F(RenamedProcessTest, TaskkillEndsTheProcessIgnoringCase) {
    Start();
    std::string upper = imageName;
    // Upper-casing the whole name checks that taskkill matches without regard to case.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    EXPECT_EQ(Taskkill(upper), 0);
    const int status = WaitStatus(pid);
    // Cleared once reaped, so TearDown does not signal a pid the system may already have reused.
    pid = 0;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(RenamedProcessTest, TaskkillExits128WhenNoneRuns) {
    EXPECT_EQ(Taskkill(imageName), 128);
}

// The agent's list keeps the names it has read and reads them again on a schedule.
class KeptNamesTest : public RenamedProcessTest {
  protected:
    // Counts as one listing, and matches pid and name together, so another process under the same
    // name does not count.
    bool Listed(const std::string& name) {
        const auto processes = names.List();
        return processes &&
               std::any_of(processes->begin(), processes->end(), [&](const auto& process) {
                   return process.pid == pid && process.imageName == name;
               });
    }

    // How many listings it takes until the process is listed under `name` (or, with an empty
    // name, no longer listed); 0 when that does not happen within the reread bound.
    uint64_t ListingsUntilListedAs(const std::string& name) {
        // Each iteration calls Listed, which lists exactly once, so the return value is the number
        // of listings taken. An empty name checks that imageName is gone.
        for (uint64_t listing = 1; listing <= ProcessNames::kRereadEvery; ++listing) {
            const bool listed = name.empty() ? !Listed(imageName) : Listed(name);
            if (listed) {
                return listing;
            }
        }
        return 0;
    }

    // A shell under a name of its own that runs the renamed program once told to.
    void StartShellThatExecsLater() {
        // The shell copy has a name of its own. Its read on the FIFO blocks until the test writes,
        // so the exec into the renamed program happens when the test chooses.
        shellName = "HVTestShell" + std::to_string(::getpid()) + ".exe";
        const fs::path shell = folder.CopyProgram("/bin/sh", shellName);
        go = folder.Path() / "go";
        ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
        pid = Spawn(
            shell, {"-c", "read line < '" + go.string() + "'; exec '" + program.string() + "' 60"});
        // Waits until /proc shows the shell's name, so the first listing sees the shell and not
        // the moment between spawn and exec.
        WaitUntilImageNameIs(shellName);
    }

    void TellTheShellToExec() {
        // Writing a line ends the shell's blocking read, after which it execs the renamed program.
        std::ofstream(go) << "go\n";
        WaitUntilImageNameIs(imageName);
    }

    // Polls with yield for up to ten seconds; the final ASSERT reports a timeout with the name
    // actually seen.
    void WaitUntilImageNameIs(const std::string& name) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ImageNameOf(pid) != name && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(ImageNameOf(pid), name);
    }

    posix_layer::ProcessNames names;
    std::string shellName;
    fs::path go;
};

TEST_F(KeptNamesTest, AProgramRunByAChildJustFoundIsListedOnTheNextListing) {
    StartShellThatExecsLater();
    ASSERT_TRUE(Listed(shellName));

    TellTheShellToExec();

    // The shell was listed once just after it was found, and after its exec the very next listing
    // already shows the new name.
    EXPECT_EQ(ListingsUntilListedAs(imageName), 1u);
}

TEST_F(KeptNamesTest, AProgramRunLaterIsListedWithinTheRereadBound) {
    StartShellThatExecsLater();
    // Three listings make the shell's name a kept one, so the later exec is only required to show
    // within kRereadEvery listings, not at once.
    for (int listing = 0; listing < 3; ++listing) {
        ASSERT_TRUE(Listed(shellName));
    }

    TellTheShellToExec();

    EXPECT_NE(ListingsUntilListedAs(imageName), 0u);
}

TEST_F(KeptNamesTest, AnEndedProcessAwaitingItsParentLeavesTheListWithinTheRereadBound) {
    Start();
    for (int listing = 0; listing < 3; ++listing) {
        ASSERT_TRUE(Listed(imageName));
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, pid, &ended, WEXITED | WNOWAIT), 0);

    // A zombie left unreaped must drop out of the list within the reread bound.
    EXPECT_NE(ListingsUntilListedAs(""), 0u);
}

// Unlike a zombie, a reaped process must be gone from the very next listing.
TEST_F(KeptNamesTest, AReapedProcessLeavesTheListAtOnce) {
    Start();
    ASSERT_TRUE(Listed(imageName));
    ASSERT_TRUE(Listed(imageName));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    WaitStatus(pid);

    EXPECT_FALSE(Listed(imageName));
    pid = 0;
}

// The environment of this process without the machine's variables, and with the given ones.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& variables) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("HV_MACHINE_ROOT=") && !text.starts_with("HV_SESSION_ID=")) {
            environment.emplace_back(text);
        }
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    return environment;
}

// Same as Spawn, but with an explicit environment; the strings are held by value for the same
// pointer lifetime reason.
pid_t SpawnWithEnvironment(const fs::path& program, std::vector<std::string> arguments,
                           std::vector<std::string> environment) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
}

// Two machines on one host, each with helpers of the same name: the first machine has three
// sessions, alice's (1) and two of bob's (2, 3); the second has one. A helper belongs to a
// machine by its HV_MACHINE_ROOT (written any way that names the folder) or by lying under the
// root, and to the session of its HV_SESSION_ID, else the machine's default session (alice's).
class TwoMachinesTest : public RenamedProcessTest {
  protected:
    // endedByRun 0 means no run ever ends the helper; pid 0 means it has been reaped.
    struct Helper {
        const char* name;
        int machine;  // 1 or 2; 0: no HV_MACHINE_ROOT
        const char* session;
        bool underFirstRoot;
        int endedByRun;  // the taskkill run of `kRuns` that ends it
        pid_t pid = 0;
    };
    struct Run {
        int machine;
        const char* session;
        int exitCode;
    };

    // On the first machine, sessions 2 and 3 have user names that differ only in case. A second
    // copy of the program is placed under the first root's programs folder, so one helper can
    // belong to that machine by location alone.
    void SetUp() override {
        RenamedProcessTest::SetUp();
        roots[1] = folder.Path() / "first";
        roots[2] = folder.Path() / "second";
        WriteDescription(roots[1], R"({"user": "admin", "sessions": [{"id": 1, "user": "alice"},
            {"id": 2, "user": "bob"}, {"id": 3, "user": "Bob"}]})");
        WriteDescription(roots[2], R"({"user": "carol"})");
        fs::create_directories(roots[1] / "programs");
        underRoot = roots[1] / "programs" / imageName;
        fs::copy_file(program, underRoot);
    }
    // Kills and reaps every helper still alive before the base class handles its own process.
    void TearDown() override {
        for (Helper& helper : helpers) {
            if (helper.pid > 0 && ::kill(helper.pid, SIGKILL) == 0) {
                WaitStatus(helper.pid);
            }
        }
        RenamedProcessTest::TearDown();
    }

    static void WriteDescription(const fs::path& root, const std::string& description) {
        fs::create_directories(root);
        std::ofstream(root / "machine.json") << description;
    }

    // roots is indexed by machine number, so roots[0] is unused and machine 0 sets no root
    // variable. slash appends "/" to test a root written with a trailing separator.
    std::vector<std::string> Variables(int machine, const char* session, bool slash = false) {
        std::vector<std::string> variables;
        if (machine != 0) {
            variables.push_back("HV_MACHINE_ROOT=" + roots[machine].string() + (slash ? "/" : ""));
        }
        if (session != nullptr) {
            variables.push_back(std::string("HV_SESSION_ID=") + session);
        }
        return EnvironmentWith(variables);
    }

    void StartHelpers() {
        for (Helper& helper : helpers) {
            const bool slash = std::string_view(helper.name) == "alice's, root with a slash";
            helper.pid = SpawnWithEnvironment(helper.underFirstRoot ? underRoot : program, {"60"},
                                              Variables(helper.machine, helper.session, slash));
        }
    }

    // Runs taskkill on the shared image name, with the run's machine and session in its
    // environment.
    int RunTaskkill(const Run& run) {
        const pid_t tool = SpawnWithEnvironment(HV_TASKKILL_PATH, {"/f", "/im", imageName},
                                                Variables(run.machine, run.session));
        const int status = WaitStatus(tool);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // WNOHANG with WNOWAIT leaves si_pid at 0 while the child has not exited, and reaps nothing.
    static bool Runs(pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    fs::path roots[3];
    fs::path underRoot;
    std::vector<Helper> helpers = {
        {"alice's", 1, "1", false, 2},
        {"alice's, root with a slash", 1, "1", false, 2},
        {"bob's", 1, "2", false, 1},
        {"Bob's other session", 1, "3", false, 1},
        {"no session: the default one", 1, nullptr, false, 2},
        {"under the root, no variables", 0, nullptr, true, 2},
        {"the second machine's", 2, "2", false, 3},
        {"no machine", 0, nullptr, false, 0},
    };
    // Bob's taskkill, then alice's, then one on the second machine, then bob's again.
    const Run runs[4] = {{1, "2", 0}, {1, nullptr, 0}, {2, nullptr, 0}, {1, "3", 128}};
};

TEST_F(TwoMachinesTest, TaskkillEndsOnlyItsMachinesProcessesOfItsSessionsUser) {
    StartHelpers();
    // Runs are cumulative: a helper due at run k is reaped at the first check with run >= k, after
    // which its pid is 0 and it is skipped.
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        EXPECT_EQ(RunTaskkill(runs[run - 1]), runs[run - 1].exitCode);
        for (Helper& helper : helpers) {
            SCOPED_TRACE(helper.name);
            const bool ended = helper.endedByRun != 0 && helper.endedByRun <= run;
            if (ended && helper.pid > 0) {
                const int status = WaitStatus(helper.pid);
                helper.pid = 0;
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            } else if (!ended) {
                EXPECT_TRUE(Runs(helper.pid));
            }
        }
    }
}

// The list for the first root must hold exactly the helpers that name that root or lie under it,
// not the second machine's helper or the one with no machine.
TEST_F(TwoMachinesTest, TheAgentsListHoldsOnlyItsMachinesProcesses) {
    StartHelpers();
    std::vector<pid_t> first;
    for (const Helper& helper : helpers) {
        if (helper.machine == 1 || helper.underFirstRoot) {
            first.push_back(helper.pid);
        }
    }
    ProcessNames names(roots[1]);
    // A child is found between its fork and its exec at the latest by the second listing.
    names.List();
    const auto processes = names.List();
    ASSERT_TRUE(processes.has_value());
    std::vector<pid_t> listed;
    for (const auto& process : *processes) {
        if (process.imageName == imageName) {
            listed.push_back(process.pid);
        }
    }
    // Both sides are sorted, so listing order does not affect the comparison.
    std::sort(first.begin(), first.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, first);
}

TEST(RunHiddenAndWaitTest, RunsTheProgramToItsEnd) {
    ScratchFolder folder;
    const fs::path marker = folder.Path() / "ran";
    posix_layer::PosixProcesses processes;

    // The double quotes make the -c script one argument under the Windows splitting rules; 1 means
    // the program started and was waited for, and the marker file shows the shell really ran.
    EXPECT_EQ(processes.RunHiddenAndWait("/bin/sh -c \"echo hi > '" + marker.string() + "'\""), 1);
    EXPECT_TRUE(fs::exists(marker));
}

TEST(RunHiddenAndWaitTest, FailingExitCodeStillCountsAsRun) {
    posix_layer::PosixProcesses processes;
    // A nonzero exit code from the program still returns 1; only failing to start gives 0.
    EXPECT_EQ(processes.RunHiddenAndWait("/bin/false"), 1);
}

TEST(RunHiddenAndWaitTest, MissingProgramCannotStart) {
    posix_layer::PosixProcesses processes;
    // Neither a program missing from the search path nor an empty command line can start, so both
    // return 0.
    EXPECT_EQ(processes.RunHiddenAndWait("hv-no-such-program-here /x"), 0);
    EXPECT_EQ(processes.RunHiddenAndWait(""), 0);
}

TEST(RunHiddenAndWaitTest, LargeOutputDoesNotStallTheWait) {
    posix_layer::PosixProcesses processes;
    // The child writes 4,000,000 bytes to stdout and as many to stderr; the call must still return
    // 1, so output from the hidden program does not hold up the wait.
    EXPECT_EQ(processes.RunHiddenAndWait("/bin/sh -c \"head -c 4000000 /dev/zero; "
                                         "head -c 4000000 /dev/zero >&2\""),
              1);
}

}  // namespace
