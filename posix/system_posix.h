// posix layer: platform::ISystem over the machine root (PosixSystem).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "platform/system.h"
#include "posix/scoped_fd.h"

namespace posix_layer {

using hv_machine::Machine;

// Process and session services over the machine:
// - the instance mutex is flock(LOCK_EX | LOCK_NB) on <root>/sessions/<sessionId>/<name>.lock,
//   released by ReleaseInstanceMutex or by the death of the process;
// - the logon name is "user", else the Unix user ("GetUserNameW" in the top-level "fail" list
//   makes it fail); the module file name is /proc/self/exe in
//   Windows form (Z:\... unless the executable lies on a machine drive);
// - "comInitFails" makes InitializeCom fail (true: E_FAIL, a number: that HRESULT);
// - the only named event is the drive service's stop event
// (hv_machine::DriveServiceStopEventState).
class PosixSystem : public platform::ISystem {
  public:
    static constexpr std::u16string_view kStopEventName =
        u"Global\\COM.HVN.HVDriveServiceStopEvent";

    explicit PosixSystem(Machine& machine) : machine_(machine) {}
    ~PosixSystem() override;
    PosixSystem(const PosixSystem&) = delete;
    PosixSystem& operator=(const PosixSystem&) = delete;

    uint32_t CreateInstanceMutex(std::u16string_view name) override;
    void ReleaseInstanceMutex() override;
    std::optional<std::u16string> LogonName() override;
    std::u16string CommonAppDataFolder() override;
    std::u16string ModuleFileName() override;
    int32_t InitializeCom() override;
    void UninitializeCom() override;
    std::optional<int32_t> SessionConnectState() override;
    platform::EventHandle OpenNamedEvent(std::u16string_view name) override;
    bool IsEventSignalled(platform::EventHandle handle) override;
    void CloseEvent(platform::EventHandle handle) override;

    // The lock file of a session-local mutex (tests hold it from another process with flock).
    std::filesystem::path MutexLockPath(std::u16string_view name) const;

  private:
    struct OpenStopEvent {
        int64_t serviceInstance = 0;
        bool signalled = false;  // once set, stays set: the event object outlives its service
    };

    int64_t ServiceInstance() const;

    Machine& machine_;
    ScopedFd mutexFd_;
    int comInitCount_ = 0;
    std::map<platform::EventHandle, OpenStopEvent> events_;
    platform::EventHandle nextEventHandle_ = 0x100;
};

}  // namespace posix_layer
