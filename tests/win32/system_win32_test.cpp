// Process and session services on Win32: the single-instance mutex, named events, COM on the
// thread, the user and folders, and the session query as Wine answers it.
#include <windows.h>
// windows.h first: objbase.h relies on its types.
#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "win32/win32_layer.h"

namespace {

// The static counter advances on each call and the process id separates concurrent runs; in
// process 1234 the first Unique(u"HVTestMutex-") gives "HVTestMutex-1234-1".
std::u16string Unique(std::u16string_view prefix) {
    static int counter = 0;
    const std::wstring suffix =
        std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    return std::u16string(prefix) + reinterpret_cast<const char16_t*>(suffix.c_str());
}

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Only Wine's ntdll exports wine_get_version.
bool RunningUnderWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(InstanceMutex, SecondCreatorSeesAlreadyExistsUntilBothHaveReleased) {
    const std::u16string name = Unique(u"HVTestMutex-");
    auto first = win32_layer::MakeSystem();
    // Two system objects stand for two running instances of the program.
    auto second = win32_layer::MakeSystem();

    EXPECT_EQ(first->CreateInstanceMutex(name), 0u);
    EXPECT_EQ(second->CreateInstanceMutex(name), 183u);  // ERROR_ALREADY_EXISTS

    first->ReleaseInstanceMutex();
    second->ReleaseInstanceMutex();  // not its owner: only the handle goes
    auto third = win32_layer::MakeSystem();
    // Once every handle is closed the named mutex is gone, so a new creator gets 0 again.
    EXPECT_EQ(third->CreateInstanceMutex(name), 0u);
    third->ReleaseInstanceMutex();
}

class NamedEvent : public ::testing::TestWithParam<std::u16string_view> {
  protected:
    void SetUp() override {
        name = Unique(GetParam());
        // Manual-reset and initially unsignalled; this handle keeps the named event in existence
        // for OpenNamedEvent until TearDown closes it.
        created = ::CreateEventW(nullptr, TRUE, FALSE, Wide(name));
        ASSERT_NE(created, nullptr);
    }
    void TearDown() override { ::CloseHandle(created); }

    std::u16string name;
    HANDLE created = nullptr;
    std::unique_ptr<platform::ISystem> system = win32_layer::MakeSystem();
};

TEST_P(NamedEvent, OpensByNameAndReportsTheSignalWithoutWaiting) {
    const platform::EventHandle opened = system->OpenNamedEvent(name);
    // OpenNamedEvent returns 0 when it finds no event.
    ASSERT_NE(opened, 0u);
    // IsEventSignalled answers at once without blocking; the event has not been set yet.
    EXPECT_FALSE(system->IsEventSignalled(opened));

    // Opened with EVENT_MODIFY_STATE: the handle itself may set the event.
    ASSERT_TRUE(::SetEvent(reinterpret_cast<HANDLE>(opened)));
    EXPECT_TRUE(system->IsEventSignalled(opened));
    EXPECT_TRUE(system->IsEventSignalled(opened));  // a manual-reset event stays signalled
    system->CloseEvent(opened);
}

TEST_P(NamedEvent, MissingNameGivesNoHandle) {
    // The suffix makes a name no event carries.
    EXPECT_EQ(system->OpenNamedEvent(name + u"-missing"), 0u);
}

// The drive service's stop event lives in the global namespace.
INSTANTIATE_TEST_SUITE_P(Namespaces, NamedEvent,
                         ::testing::Values(u"HVTestEvent-", u"Global\\HVTestEvent-"));

TEST(Com, ApartmentThreadedOnceThenAlreadyInitialised) {
    auto system = win32_layer::MakeSystem();
    // A fresh thread starts with no COM state, so the test thread's own apartment cannot affect
    // the results.
    std::thread([&] {
        EXPECT_EQ(system->InitializeCom(), S_OK);
        EXPECT_EQ(system->InitializeCom(), S_FALSE);
        // Two uninitialize calls balance the two successful initializations, the S_FALSE one
        // included.
        system->UninitializeCom();
        system->UninitializeCom();
    }).join();
}

TEST(Com, FailureIsReportedForAThreadInAnotherApartment) {
    auto system = win32_layer::MakeSystem();
    std::thread([&] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // The thread is already multithreaded, so the apartment-threaded request fails and the
        // single CoUninitialize balances only the test's own CoInitializeEx.
        EXPECT_EQ(system->InitializeCom(), RPC_E_CHANGED_MODE);
        ::CoUninitialize();
    }).join();
}

TEST(UserAndFolders, LogonNameIsTheCallersUser) {
    wchar_t expected[256] = {};
    // Size is counted in characters and holds the length written on return.
    DWORD size = 256;
    ASSERT_TRUE(::GetUserNameW(expected, &size));
    const auto name = win32_layer::MakeSystem()->LogonName();
    ASSERT_TRUE(name.has_value());
    EXPECT_STREQ(Wide(*name), expected);
}

TEST(UserAndFolders, CommonAppDataIsAnExistingProgramDataFolder) {
    const std::u16string folder = win32_layer::MakeSystem()->CommonAppDataFolder();
    ASSERT_FALSE(folder.empty());
    // The folder must end in "\ProgramData" and exist as a directory.
    EXPECT_TRUE(folder.ends_with(u"\\ProgramData")) << std::string(folder.begin(), folder.end());
    const DWORD attributes = ::GetFileAttributesW(Wide(folder));
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(UserAndFolders, ModuleFileNameIsThisExecutable) {
    const std::u16string path = win32_layer::MakeSystem()->ModuleFileName();
    // The path names the test executable itself, which must exist on disk.
    EXPECT_TRUE(path.ends_with(u"\\win32_platform.exe")) << std::string(path.begin(), path.end());
    EXPECT_NE(::GetFileAttributesW(Wide(path)), INVALID_FILE_ATTRIBUTES);
}

TEST(Session, ConnectStateIsActiveOrUnknown) {
    const auto state = win32_layer::MakeSystem()->SessionConnectState();
    if (RunningUnderWine()) {
        // Wine does not answer the connect-state query; the agent counts that as active.
        EXPECT_FALSE(state.has_value());
    } else {
        EXPECT_EQ(state, std::optional<int32_t>(0));  // WTSActive
    }
}

TEST(StartupServices, CommonControlsAndGraphicsStartAndStop) {
    auto system = win32_layer::MakeSystem();
    system->InitCommonControls();
    EXPECT_TRUE(system->StartGraphics());
    system->StopGraphics();
    system->StopGraphics();  // a second stop does nothing
}

}  // namespace
