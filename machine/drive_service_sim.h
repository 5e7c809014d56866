// The drive service stand-in behind the machine description's "driveService" section
// (docs/host-machine.md): in process on posix, inside an out-of-process COM server on Windows
// (tools/drive-service-sim).
//
// - Objects are created only while DriveServiceStopEventState is Running and creation is not
//   made to fail.
// - The service runs as numbered instances. A change of "instance", or the state "absent", ends
//   the current instance: every object it handed out then fails its calls with
//   RPC_E_DISCONNECTED, as a dead server's proxies do, and the instance lets go of the sinks
//   that subscribed to it. The next object comes from a new instance.
// - Drives are read from "drives" when GetDevices is called; a drive object answers from that
//   copy. A change of "drives" fires event 1 to the sinks of the running instance, from the
//   machine's listener (the agent's thread).
// - A right unlock key unlocks the drive with that serial until the instance ends, for every
//   session of the machine: the unlock is recorded under the machine root
//   (<root>/drive-service/unlocked/), and a state of "absent" forgets every record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hv_com.h"
#include "machine/machine.h"
#include "platform/drive_service_connector.h"

namespace hv_machine {

// The drive service's stop event as the machine shows it.
enum class StopEventState { Absent, Running, Stopping };
// "driveService.state" of the description: "absent" (or no "driveService"), "running" (also when
// the state is not given) or "stopping".
StopEventState DriveServiceStopEventState(const Machine& machine);
// The same for a machine description (the one before or after a change).
StopEventState StopEventStateOf(const nlohmann::json& description);

// The journal of the stand-in's calls (docs/host-machine.md): <root>/drive-service.jsonl.
std::filesystem::path JournalPath(const Machine& machine);
// Remembers a volume broadcast that the window delivered with this lParam, so that the journal
// can show its fields when the agent forwards it (the last few are kept).
void NoteVolumeBroadcast(int64_t lParam, uint32_t deviceType, uint32_t unitMask, uint16_t flags);

// Forgets every unlock recorded under the machine root: what a service run that ends or starts
// afresh does (the posix agents share one run; on Windows the stand-in's process is the run).
void ForgetUnlocks(const Machine& machine);

class DriveServiceSim : public platform::IDriveServiceConnector {
  public:
    explicit DriveServiceSim(Machine& machine);
    ~DriveServiceSim() override;
    DriveServiceSim(const DriveServiceSim&) = delete;
    DriveServiceSim& operator=(const DriveServiceSim&) = delete;

    HRESULT CreateDriveService(IDriveService** service) override;

    // Sinks subscribed to the running instance (tests).
    size_t SubscribedSinkCount() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
    size_t listenerId_ = 0;
};

}  // namespace hv_machine
