// The posix composition root: builds the posix layer over the machine root named by
// HV_MACHINE_ROOT (docs/host-machine.md), installs it, and runs the agent.
#include <cstdio>
#include <string>

#include "app/agent_app.h"
#include "machine/description.h"
#include "machine/drive_service_sim.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "posix/clock_posix.h"
#include "posix/credentials_posix.h"
#include "posix/filesystem_posix.h"
#include "posix/installer_posix.h"
#include "posix/pipe_posix.h"
#include "posix/processes_posix.h"
#include "posix/sax_reader_expat.h"
#include "posix/system_posix.h"
#include "posix/ui_locale_posix.h"
#include "posix/window_host_posix.h"

namespace {

// Owns every piece of the layer over one machine; the installed Platform only points at them.
struct PosixLayer {
    explicit PosixLayer(hv_machine::Machine& machine)
        : window(machine, clock),
          system(machine),
          files(machine),
          pipe(machine),
          processes(machine),
          installer(machine),
          credentials(machine),
          driveService(machine) {}

    posix_layer::PosixClock clock;
    posix_layer::PosixWindowHost window;
    posix_layer::PosixSystem system;
    posix_layer::PosixFileSystem files;
    posix_layer::PosixPipeClient pipe;
    posix_layer::PosixProcesses processes;
    posix_layer::PosixInstaller installer;
    posix_layer::PosixCredentialStore credentials;
    posix_layer::PosixUiLocale uiLocale;
    posix_layer::ExpatSaxReaderFactory sax;
    hv_machine::DriveServiceSim driveService;

    platform::Platform Interfaces() {
        platform::Platform layer;
        layer.clock = &clock;
        layer.window = &window;
        layer.system = &system;
        layer.files = &files;
        layer.pipe = &pipe;
        layer.processes = &processes;
        layer.installer = &installer;
        layer.credentials = &credentials;
        layer.uiLocale = &uiLocale;
        layer.sax = &sax;
        layer.driveService = &driveService;
        return layer;
    }
};

int RunAgent() {
    CHVVazozAdivuApp app;
    int code = app.InitInstance() ? app.Run() : 0;
    int exitCode = app.ExitInstance();
    return code != 0 ? code : exitCode;
}

}  // namespace

int main() {
    hv_machine::Machine& machine = hv_machine::Machine::Current();
    // A user name that Windows would refuse must never name a log folder or a pipe.
    if (const std::string error = hv_machine::SessionUserError(machine.Description());
        !error.empty()) {
        std::fprintf(stderr, "HVVazozAdivu: %s\n", error.c_str());
        return 2;
    }
    PosixLayer pieces(machine);
    platform::Platform layer = pieces.Interfaces();
    platform::Install(&layer);
    int code = RunAgent();
    platform::Install(nullptr);
    return code;
}
