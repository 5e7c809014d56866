// The posix composition root: builds the posix layer over the machine root named by
// HV_MACHINE_ROOT (docs/host-machine.md), installs it, and runs the agent.
#include "app/agent_app.h"
#include "platform/platform.h"
#include "platform/posix/credentials_posix.h"
#include "platform/posix/drive_service_sim.h"
#include "platform/posix/installer_posix.h"
#include "platform/posix/machine.h"
#include "platform/posix/pipe_posix.h"
#include "platform/posix/posix_layer.h"
#include "platform/posix/processes_posix.h"
#include "platform/posix/sax_reader_expat.h"
#include "platform/posix/ui_locale_posix.h"

namespace {

int RunAgent() {
    CHVVazozAdivuApp app;
    int code = app.InitInstance() ? app.Run() : 0;
    int exitCode = app.ExitInstance();
    return code != 0 ? code : exitCode;
}

}  // namespace

int main() {
    posix_layer::Machine& machine = posix_layer::Machine::Current();
    posix_layer::SystemLayer system(machine);
    posix_layer::PosixPipeClient pipe(machine);
    posix_layer::PosixProcesses processes;
    posix_layer::PosixInstaller installer(machine);
    posix_layer::PosixCredentialStore credentials(machine);
    posix_layer::PosixUiLocale uiLocale;
    posix_layer::ExpatSaxReaderFactory sax;
    posix_layer::DriveServiceSim driveService(machine);

    platform::Platform layer;
    system.InstallInto(layer);
    layer.pipe = &pipe;
    layer.processes = &processes;
    layer.installer = &installer;
    layer.credentials = &credentials;
    layer.uiLocale = &uiLocale;
    layer.sax = &sax;
    layer.driveService = &driveService;
    platform::Install(&layer);

    int code = RunAgent();
    platform::Install(nullptr);
    return code;
}
