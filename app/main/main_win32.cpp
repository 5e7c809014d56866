// The Windows composition root: builds the win32 platform layer, installs it and runs the agent's
// application object on this (the user-interface) thread.
#include <windows.h>

#include <memory>

#include "app/agent_app.h"
#include "platform/platform.h"
#include "win32/crash_dump_win32.h"
#include "win32/credentials_win32.h"
#include "win32/drive_service_connector_win32.h"
#include "win32/installer_win32.h"
#include "win32/pipe_win32.h"
#include "win32/processes_win32.h"
#include "win32/sax_reader_msxml.h"
#include "win32/ui_locale_win32.h"
#include "win32/win32_layer.h"

namespace {

// Owns every piece of the layer; the installed Platform only points at them.
struct Win32Layer {
    std::unique_ptr<platform::IClock> clock = win32_layer::MakeClock();
    std::unique_ptr<platform::IWindowHost> window = win32_layer::MakeWindowHost();
    std::unique_ptr<platform::ISystem> system = win32_layer::MakeSystem();
    std::unique_ptr<platform::IFileSystem> files = win32_layer::MakeFileSystem();
    std::unique_ptr<platform::IPipeClient> pipe = win32_layer::MakePipeClient();
    win32_layer::Win32Processes processes;
    win32_layer::Win32Installer installer;
    std::unique_ptr<platform::ICredentialStore> credentials = win32_layer::MakeCredentialStore();
    win32_layer::Win32UiLocale uiLocale;
    win32_layer::MsxmlSaxReaderFactory sax;
    std::unique_ptr<platform::IDriveServiceConnector> driveService =
        win32_layer::MakeDriveServiceConnector();

    platform::Platform Interfaces() {
        platform::Platform layer;
        layer.clock = clock.get();
        layer.window = window.get();
        layer.system = system.get();
        layer.files = files.get();
        layer.pipe = pipe.get();
        layer.processes = &processes;
        layer.installer = &installer;
        layer.credentials = credentials.get();
        layer.uiLocale = &uiLocale;
        layer.sax = &sax;
        layer.driveService = driveService.get();
        return layer;
    }
};

// As the framework runs an application: the message loop only after a successful start-up, and
// the process ends with what shutdown returns.
int RunAgent() {
    CHVVazozAdivuApp app;
    if (app.InitInstance()) {
        app.Run();
    }
    return app.ExitInstance();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    win32_layer::InstallCrashDumpWriter(win32_layer::AgentLogFolder());
    Win32Layer pieces;
    platform::Platform layer = pieces.Interfaces();
    platform::Install(&layer);
    const int exitCode = RunAgent();
    platform::Install(nullptr);
    return exitCode;
}
