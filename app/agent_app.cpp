/*
 * Runs the agent's process life. InitInstance takes the per-session instance mutex, starts
 * graphics, opens the application log in a folder under the common application-data folder named
 * for the logon user, brings up COM and the locale manager, and then builds the hidden agent
 * window. Run hands control to the message loop. ExitInstance undoes only what the three flags say
 * start-up took, and clears each flag as it goes.
 */
#include "app/agent_app.h"

#include "base/log_location.h"
#include "base/program_exception.h"
#include "common/application_log.h"
#include "common/locale_mgr_tmx.h"
#include "hv_com.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/window.h"

namespace {

constexpr char16_t kInstanceMutexName[] = u"HVVazozAdivuMutex";
// The logon name is read into a buffer of 32,768 characters.
constexpr size_t kLogonNameBuffer = 32768;
constexpr char16_t kStartupModule[] = u"HVVazozAdivu";
constexpr int kComInitLine = 93;

// Returns an empty name when none can be read or it would not fit the buffer, and the log folder
// then ends at kLogFolderBelowAppData itself.
std::u16string LogonName() {
    std::optional<std::u16string> name = platform::Get().system->LogonName();
    if (!name || name->size() >= kLogonNameBuffer)
        return {};
    return *name;
}

}  // namespace

CHVVazozAdivuApp::CHVVazozAdivuApp() = default;
CHVVazozAdivuApp::~CHVVazozAdivuApp() = default;

bool CHVVazozAdivuApp::InitInstance() {
    auto& system = *platform::Get().system;
    system.InitCommonControls();

    uint32_t mutexError = system.CreateInstanceMutex(kInstanceMutexName);
    // The flag is set before the error check, so ExitInstance also releases the mutex after the
    // early return.
    instanceMutex_ = true;
    if (mutexError != 0)
        return false;  // another agent runs in this session: end silently

    graphicsStarted_ = system.StartGraphics();
    std::u16string folder = system.CommonAppDataFolder() + kLogFolderBelowAppData + LogonName();
    ApplicationLog::CreateInstance(folder, kLogFileName);

    // A failure here is only logged, and start-up still goes on to build the window.
    InitializeComAndLocale();

    mainWindow_ = std::make_unique<CHVVazozAdivuDlg>();
    return mainWindow_->IsCreated();
}

void CHVVazozAdivuApp::InitializeComAndLocale() {
    try {
        if (FAILED(platform::Get().system->InitializeCom()))
            throw ProgramException::Assertion(kStartupModule, kComInitLine);
        // The locale manager is created only after COM has started, so a COM failure leaves both
        // undone and comInitialized_ false.
        comInitialized_ = true;
        LocaleMgrTmx::CreateInstance();
    } catch (const ProgramException& e) {
        LogStartupFailure(e.Message());
    } catch (...) {
        LogStartupFailure(u"An unknown error occurred.\nProgram exiting.");
    }
}

void CHVVazozAdivuApp::LogStartupFailure(const std::u16string& message) {
    // The failure may be the log's own (its folder cannot be made): start-up goes on regardless.
    try {
        ApplicationLog::Write(message);
    } catch (...) {
    }
}

int CHVVazozAdivuApp::Run() {
    return platform::Get().window->RunMessageLoop();
}

int CHVVazozAdivuApp::ExitInstance() {
    auto& system = *platform::Get().system;
    if (instanceMutex_) {
        system.ReleaseInstanceMutex();
        instanceMutex_ = false;
    }
    LocaleMgrTmx::DeleteInstance();
    if (comInitialized_) {
        system.UninitializeCom();
        comInitialized_ = false;
    }
    if (graphicsStarted_) {
        system.StopGraphics();
        graphicsStarted_ = false;
    }
    ApplicationLog::DeleteInstance();
    return 0;
}
