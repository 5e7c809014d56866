// posix layer: the drive service, in process, behind the machine description's "driveService"
// section (docs/host-machine.md).
//
// - Objects are created only while DriveServiceStopEventState is Running and "failCreate" is
//   not set.
// - The service runs as numbered instances. A change of "instance", or the state "absent", ends
//   the current instance: every object it handed out then fails its calls with
//   RPC_E_DISCONNECTED, as a dead server's proxies do, and the instance lets go of the sinks
//   that subscribed to it. The next object comes from a new instance.
// - Drives are read from "drives" when GetDevices is called; a drive object answers from that
//   copy. A change of "drives" fires event 1 to the sinks of the running instance, from the
//   machine's listener (the agent's thread).
// - A right unlock key unlocks the drive with that serial until the instance ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hv_com.h"
#include "platform/drive_service_connector.h"
#include "platform/posix/machine.h"
#include "platform/posix/posix_layer.h"  // DriveServiceStopEventState (system_posix.cpp)

namespace posix_layer {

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

}  // namespace posix_layer
