// The floor of an idle agent: only the calls a one-second poll must make, through the same posix
// layer: one process listing and one probe of the portal's pipe every second, and the helper
// cleanup's taskkill every fifth second. bench/measure-idle.py runs it beside the agent, in the
// same minutes, and prints the agent's CPU over this program's.
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/helper_cleanup.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "portal/portal_client.h"
#include "posix/clock_posix.h"
#include "posix/pipe_posix.h"
#include "posix/processes_posix.h"
#include "posix/system_posix.h"

namespace {

constexpr auto kTick = std::chrono::seconds(1);
constexpr uint64_t kCleanupEveryTicks = 5;

}  // namespace

int main() {
    hv_machine::Machine& machine = hv_machine::Machine::Current();
    posix_layer::PosixClock clock;
    posix_layer::PosixSystem system(machine);
    posix_layer::PosixPipeClient pipe(machine);
    posix_layer::PosixProcesses processes(machine);
    platform::Platform layer;
    layer.clock = &clock;
    layer.system = &system;
    layer.pipe = &pipe;
    layer.processes = &processes;
    platform::Install(&layer);

    const std::u16string pipeName = PortalClient().pipeName;
    auto next = std::chrono::steady_clock::now();
    for (uint64_t tick = 1;; ++tick) {
        processes.RunningImageNames();
        if (pipe.Open(pipeName) == 0)
            pipe.Close();
        if (tick % kCleanupEveryTicks == 0)
            StopHelperProcess();
        next += kTick;
        std::this_thread::sleep_until(next);
    }
}
