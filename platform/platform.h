// The platform layer as the core reaches it: one set of narrow interfaces, built by the
// composition root (app/main/main_win32.cpp or main_posix.cpp, or a test fixture) and installed
// once per process before the agent starts. The core calls platform::Get().files->... where
// Windows code would call the Win32 function.
#pragma once

namespace platform {

class IClock;
class IWindowHost;
class ISystem;
class IFileSystem;
class IPipeClient;
class IProcesses;
class IInstaller;
class ICredentialStore;
class IUiLocale;
class ISaxReaderFactory;
class IDriveServiceConnector;

struct Platform {
    IClock* clock = nullptr;
    IWindowHost* window = nullptr;
    ISystem* system = nullptr;
    IFileSystem* files = nullptr;
    IPipeClient* pipe = nullptr;                     // platform/pipe.h
    IProcesses* processes = nullptr;                 // platform/processes.h
    IInstaller* installer = nullptr;                 // platform/installer.h
    ICredentialStore* credentials = nullptr;         // platform/credentials.h
    IUiLocale* uiLocale = nullptr;                   // platform/ui_locale.h
    ISaxReaderFactory* sax = nullptr;                // platform/sax_reader.h
    IDriveServiceConnector* driveService = nullptr;  // platform/drive_service_connector.h
};

// Installs the layer (the pointer is kept, not copied); nullptr uninstalls it.
void Install(Platform* layer);
// The installed layer. Using it before Install is a programming error and aborts.
Platform& Get();

}  // namespace platform
