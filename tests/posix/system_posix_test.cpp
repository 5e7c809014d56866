// Tests of the posix process and session services: the instance lock, the user, folders, COM
// start-up, the session state and the drive service's stop event.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/text.h"
#include "machine/description.h"
#include "posix/processes_posix.h"
#include "posix/system_posix.h"
#include "tests/posix/machine_root_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using posix_layer::PosixSystem;

constexpr std::u16string_view kMutex = u"HVVazozAdivuMutex";
constexpr uint32_t kAlreadyExists = 183;

class SystemTest : public posix_test::MachineRootTest {
  protected:
    PosixSystem system{machine};
};

// The first CreateInstanceMutex returns 0 and leaves a lock file in session 1's folder. A second
// instance is refused with kAlreadyExists for as long as the first one holds the lock.
TEST_F(SystemTest, TheFirstAgentOfASessionTakesTheMutexAndASecondIsRefused) {
    EXPECT_EQ(system.CreateInstanceMutex(kMutex), 0u);
    EXPECT_TRUE(fs::exists(root / "sessions/1/HVVazozAdivuMutex.lock"));
    PosixSystem second{machine};
    EXPECT_EQ(second.CreateInstanceMutex(kMutex), kAlreadyExists);
    second.ReleaseInstanceMutex();  // the refused instance owns nothing: no effect
    // A third, temporary instance is still refused, which shows that the refused instance's
    // release left the owner's lock in place.
    EXPECT_EQ(PosixSystem{machine}.CreateInstanceMutex(kMutex), kAlreadyExists);

    system.ReleaseInstanceMutex();
    // Once the owner releases, the instance that was refused earlier can take the mutex on a
    // retry.
    EXPECT_EQ(second.CreateInstanceMutex(kMutex), 0u);
}

TEST_F(SystemTest, EachSessionHasItsOwnMutex) {
    EXPECT_EQ(system.CreateInstanceMutex(kMutex), 0u);
    // The description changes only after `system` holds its lock. The instance built next reads
    // session 2 and so gets a lock file of its own.
    Describe({{"sessionId", 2}});
    PosixSystem otherSession{machine};
    EXPECT_EQ(otherSession.CreateInstanceMutex(kMutex), 0u);
    EXPECT_EQ(otherSession.MutexLockPath(kMutex), root / "sessions/2/HVVazozAdivuMutex.lock");
}

TEST_F(SystemTest, AMutexHeldByAnotherProcessIsFreedWhenThatProcessDies) {
    int toChild[2];
    int fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    auto lockPath = system.MutexLockPath(kMutex);
    // open with O_CREAT makes the file but not its folders, so the child needs the session folder
    // to exist already.
    fs::create_directories(lockPath.parent_path());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child drops the pipe ends it does not use. When the parent closes its write end, no
        // writer is left, and the child's poll sees end-of-file at once instead of waiting out the
        // ten seconds.
        close(toChild[1]);
        close(fromChild[0]);
        int fd = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
        char ready = flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!write(fromChild[1], &ready, 1);
        // Hold the lock until the parent closes its end, but never past a deadline: a parent that
        // failed an assertion must not leave this child (and the test run) waiting forever.
        pollfd parentGone{toChild[0], POLLIN, 0};
        (void)poll(&parentGone, 1, 10000);
        // _exit ends the forked copy of the test process without running exit handlers or flushing
        // stdio a second time.
        _exit(0);
    }
    close(toChild[0]);
    // With its own write end closed, the parent's read returns 0 rather than blocking if the child
    // dies before it writes.
    close(fromChild[1]);
    char ready = 0;
    // Waiting for the child's report makes sure the parent tries the lock only after the child
    // holds it.
    ASSERT_EQ(read(fromChild[0], &ready, 1), 1);
    ASSERT_EQ(ready, 'y');
    EXPECT_EQ(system.CreateInstanceMutex(kMutex), kAlreadyExists);

    // Closing the last write end wakes the child. It exits, and the kernel drops its flock.
    close(toChild[1]);
    int status = 0;
    // Reaping the child makes sure its descriptor, and so its lock, is gone before the parent
    // tries again.
    waitpid(child, &status, 0);
    close(fromChild[0]);
    EXPECT_EQ(system.CreateInstanceMutex(kMutex), 0u);
}

TEST_F(SystemTest, MutexNamesBecomeSafeFileNames) {
    // '/', '\\' and '%' are each written as '%' plus two hex digits. Escaping '%' too keeps names
    // apart: "a%2Fb" would become "a%252Fb", while "a/b" becomes "a%2Fb".
    EXPECT_EQ(system.MutexLockPath(u"a/b\\c%"), root / "sessions/1/a%2Fb%5Cc%25.lock");
    // A "Local\\" prefix is dropped and the lock stays in the session's folder. A "Global\\"
    // prefix moves it to the shared "global" folder.
    EXPECT_EQ(system.MutexLockPath(u"Local\\x"), root / "sessions/1/x.lock");
    EXPECT_EQ(system.MutexLockPath(u"Global\\x"), root / "sessions/global/x.lock");
}

TEST_F(SystemTest, TheLogonNameIsTheDescribedUserElseTheUnixUser) {
    Describe({{"user", "jdoe"}});
    EXPECT_EQ(system.LogonName(), u"jdoe");
    // The same `system` sees the new description without being rebuilt. With no "user" described,
    // it falls back to the name of the effective Unix user.
    Describe(json::object());
    const passwd* unixUser = getpwuid(geteuid());
    ASSERT_NE(unixUser, nullptr);
    EXPECT_EQ(system.LogonName(), text::FromUtf8(unixUser->pw_name));
}

TEST_F(SystemTest, TheMachineFailListMakesTheNamedCallsFail) {
    posix_layer::PosixProcesses processes(machine);
    EXPECT_TRUE(system.LogonName().has_value());
    EXPECT_TRUE(processes.RunningImageNames().has_value());
    // RunHiddenAndWait returns 1 when the run succeeds and 0 when it fails.
    EXPECT_EQ(processes.RunHiddenAndWait("/bin/true"), 1);
    // A user is still described, so the nullopt below comes from the fail list and not from a
    // missing name.
    Describe({{"user", "jdoe"},
              {"fail", {"GetUserNameW", "CreateToolhelp32Snapshot", "CreateProcessA"}}});
    EXPECT_EQ(system.LogonName(), std::nullopt);
    EXPECT_EQ(processes.RunningImageNames(), std::nullopt);
    EXPECT_EQ(processes.RunHiddenAndWait("/bin/true"), 0);
}

TEST_F(SystemTest, TheSessionVariablePicksTheSessionsUserLockAndState) {
    Describe({{"user", "admin"},
              {"sessions",
               {{{"id", 1}, {"user", "alice"}},
                {{"id", 2}, {"user", "bob"}, {"uiLanguage", "de"}, {"connectState", 4}}}}});
    struct Case {
        const char* session;
        std::u16string user;
        const char* lockFolder;
        int32_t connectState;
    };
    // Unset means session 1. Session "2" takes bob and its own connect state. Session "3" has no
    // entry, so it falls back to the top-level user, gets its own lock folder and has state 0.
    const Case cases[] = {{nullptr, u"alice", "sessions/1", 0},
                          {"2", u"bob", "sessions/2", 4},
                          {"3", u"admin", "sessions/3", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session ? c.session : "unset");
        if (c.session)
            setenv(hv_machine::kSessionVariable, c.session, 1);
        else
            unsetenv(hv_machine::kSessionVariable);
        EXPECT_EQ(system.LogonName(), c.user);
        EXPECT_EQ(system.MutexLockPath(u"x"), root / c.lockFolder / "x.lock");
        EXPECT_EQ(system.SessionConnectState(), c.connectState);
    }
    // The variable lives in the process environment, so it is cleared here to keep it from
    // reaching later tests.
    unsetenv(hv_machine::kSessionVariable);
}

// A session's user name names its log folder and its portal pipe: one that Windows refuses is
// refused at start with a message that says why, and never becomes a logon name.
TEST_F(SystemTest, UserNamesThatWindowsRefusesAreRefused) {
    struct Case {
        std::string user;
        std::string fault;  // empty: a valid name
    };
    const Case cases[] = {
        {"alice", ""},
        {"Jo Doe-2.x", ""},
        {"J\xc3\xb6rg", ""},
        {"x/../alice", "it holds '/'"},
        {"..\\alice", "it holds '\\'"},
        {"a:b", "it holds ':'"},
        {"a*", "it holds '*'"},
        {"a?", "it holds '?'"},
        {"a\"b", "it holds '\"'"},
        {"<a>", "it holds '<'"},
        {"a|b", "it holds '|'"},
        {"a\tb", "it holds a control character"},
        {".", "it is made only of dots and spaces"},
        {"..", "it is made only of dots and spaces"},
        {" . ", "it is made only of dots and spaces"},
        {"", "it is empty"},  // but an empty "user" is no user: the Unix user's name is taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        // UserNameFault returns the reason text, or an empty string for a valid name.
        EXPECT_EQ(hv_machine::UserNameFault(c.user), c.fault);
        if (c.user.empty())
            continue;
        Describe({{"user", "admin"}, {"sessions", {{{"id", 1}, {"user", c.user}}}}});
        // SessionUserError checks the sessions of the whole description and puts the fault text
        // into a full sentence.
        const std::string error = hv_machine::SessionUserError(machine.Description());
        if (c.fault.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(system.LogonName(), text::FromUtf8(c.user));
        } else {
            EXPECT_EQ(error, "the user name \"" + c.user + "\" of session 1 is not one Windows " +
                                 "accepts (" + c.fault + "): correct it in machine.json");
            EXPECT_EQ(system.LogonName(), std::nullopt);
        }
    }
}

TEST_F(SystemTest, TheCommonAppDataFolderIsCreatedOnDriveC) {
    // The Windows form is returned, and the host folder behind it is made in the same call.
    EXPECT_EQ(system.CommonAppDataFolder(), u"C:\\ProgramData");
    EXPECT_TRUE(fs::is_directory(Drive('c') / "ProgramData"));
}

TEST_F(SystemTest, TheModuleFileNameIsTheExecutableInWindowsForm) {
    std::u16string name = system.ModuleFileName();
    // The host path of the running test binary is mapped through ToWindowsPath and is expected to
    // land under Z:.
    EXPECT_EQ(name, machine.ToWindowsPath(fs::read_symlink("/proc/self/exe")));
    EXPECT_EQ(name.substr(0, 3), u"Z:\\");
}

TEST_F(SystemTest, ComStartsOnceThenReportsItAlreadyRuns) {
    EXPECT_EQ(system.InitializeCom(), 0);
    // A start while COM already runs returns 1 instead of 0.
    EXPECT_EQ(system.InitializeCom(), 1);
    system.UninitializeCom();
    // The test pairs each of the two starts with an UninitializeCom. After both, a fresh start
    // returns 0 again.
    system.UninitializeCom();
    EXPECT_EQ(system.InitializeCom(), 0);
}

TEST_F(SystemTest, ComStartUpFailsWhenTheMachineSaysSo) {
    Describe({{"comInitFails", true}});
    // true gives one fixed failure code. A number given instead is returned as it is.
    EXPECT_EQ(system.InitializeCom(), static_cast<int32_t>(0x80004005));
    // The cast keeps the value in the signed 32-bit range that InitializeCom returns.
    Describe({{"comInitFails", static_cast<int32_t>(0x80010106)}});
    EXPECT_EQ(system.InitializeCom(), static_cast<int32_t>(0x80010106));
    Describe({{"comInitFails", false}});
    EXPECT_EQ(system.InitializeCom(), 0);
}

TEST_F(SystemTest, SessionConnectStateFollowsTheDescription) {
    EXPECT_EQ(system.SessionConnectState(), 0);
    Describe({{"sessionConnectState", 4}});
    EXPECT_EQ(system.SessionConnectState(), 4);
    Describe({{"sessionConnectState", nullptr}});
    // A null state reads as no answer at all (nullopt), which is distinct from the default 0.
    EXPECT_EQ(system.SessionConnectState(), std::nullopt);
}

class StopEventTest : public SystemTest {
  protected:
    void ServiceState(const std::string& state, int instance = 1) {
        // Each call replaces the whole driveService entry. The instance defaults to 1.
        Describe({{"driveService", {{"state", state}, {"instance", instance}}}});
    }
    platform::EventHandle Open() { return system.OpenNamedEvent(PosixSystem::kStopEventName); }
};

TEST_F(StopEventTest, TheEventExistsOnlyWhileTheServiceDoes) {
    // A handle of 0 means no event could be opened.
    EXPECT_EQ(Open(), 0u);  // no drive service described
    ServiceState("absent");
    EXPECT_EQ(Open(), 0u);
    ServiceState("running");
    EXPECT_NE(Open(), 0u);
    // Only the stop event's name opens anything. Other global names give 0 even while the service
    // runs.
    EXPECT_EQ(system.OpenNamedEvent(u"Global\\SomethingElse"), 0u);
}

TEST_F(StopEventTest, AnOpenHandleSeesTheServiceStop) {
    ServiceState("running");
    auto handle = Open();
    ASSERT_NE(handle, 0u);
    EXPECT_FALSE(system.IsEventSignalled(handle));
    ServiceState("stopping");
    EXPECT_TRUE(system.IsEventSignalled(handle));
    system.CloseEvent(handle);
    // After CloseEvent the handle no longer reports a signal.
    EXPECT_FALSE(system.IsEventSignalled(handle));
}

TEST_F(StopEventTest, TheEventStaysSignalledWhileTheHandleLivesOn) {
    // The open handle keeps the event object of the stopped service; a service that comes back
    // finds it signalled.
    ServiceState("running", 1);
    auto gone = Open();
    auto restarted = Open();
    ServiceState("absent", 1);
    EXPECT_TRUE(system.IsEventSignalled(gone));
    ServiceState("running", 1);
    EXPECT_TRUE(system.IsEventSignalled(gone));
    // A new instance number does not reset a handle opened before the restart either.
    ServiceState("running", 2);
    EXPECT_TRUE(system.IsEventSignalled(restarted));
}

TEST_F(StopEventTest, AnEventOpenedWhileStoppingIsSignalled) {
    ServiceState("stopping");
    auto handle = Open();
    ASSERT_NE(handle, 0u);
    // A handle opened while the service is stopping is signalled from the start.
    EXPECT_TRUE(system.IsEventSignalled(handle));
}

}  // namespace
