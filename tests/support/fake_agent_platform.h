// Test support: the whole agent's platform in memory, for the fixture of a test that runs the agent
// window in virtual time: the clock, the window host, the system, the files, the helper processes,
// the installer and the drive service behind its connector. The portal's side of the pipe is the
// fixture's own, handed to InstallFakes. Free of GoogleTest: a fixture derives from it beside
// testing::Test.
#pragma once

#include "platform/pipe.h"
#include "platform/platform.h"
#include "support/fake_clock.h"
#include "support/fake_drive_service.h"
#include "support/fake_filesystem.h"
#include "support/fake_installer.h"
#include "support/fake_processes.h"
#include "support/fake_system.h"
#include "support/fake_window_host.h"

namespace test_support {

class FakeAgentPlatform {
  protected:
    // Installs the fakes, with `portal` as the pipe, until UninstallFakes.
    void InstallFakes(platform::IPipeClient& portal) {
        layer_.clock = &clock_;
        layer_.window = &window_;
        layer_.system = &system_;
        layer_.files = &files_;
        layer_.processes = &processes_;
        layer_.driveService = &connector_;
        layer_.pipe = &portal;
        layer_.installer = &installer_;
        platform::Install(&layer_);
    }
    void UninstallFakes() { platform::Install(nullptr); }

    FakeClock clock_;
    FakeWindowHost window_{clock_};
    FakeSystem system_;
    FakeFileSystem files_;
    FakeProcesses processes_;
    FakeInstaller installer_;
    FakeDriveService service_;
    FakeDriveServiceConnector connector_{service_};
    platform::Platform layer_;
};

}  // namespace test_support
