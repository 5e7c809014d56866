// posix layer: platform::IWindowHost as an event loop on the calling thread (PosixWindowHost).
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/timer_queue.h"
#include "machine/machine.h"
#include "platform/clock.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "posix/description_watch.h"
#include "posix/scoped_fd.h"

namespace posix_layer {

using hv_machine::Machine;

// The hidden agent window as an event loop on the thread that runs RunMessageLoop:
// - window timers (TimerQueue over the layer's clock);
// - messages posted from any thread (PostMessage) and SIGTERM/SIGINT, which arrive as WM_CLOSE,
//   through a self-pipe;
// - the machine description is re-read when its inotify watch (DescriptionWatch) reports it
//   written, replaced or removed (without inotify: on every turn, at most ~100 ms apart); a
//   change of
//   "power" or of the set of "volumes" becomes the broadcast Windows sends (WM_POWERBROADCAST,
//   WM_DEVICECHANGE with a DEV_BROADCAST_VOLUME that is valid during the call).
// Create installs the signal handlers (restored by the destructor); one host per process.
class PosixWindowHost : public platform::IWindowHost {
  public:
    PosixWindowHost(Machine& machine, platform::IClock& clock);
    ~PosixWindowHost() override;
    PosixWindowHost(const PosixWindowHost&) = delete;
    PosixWindowHost& operator=(const PosixWindowHost&) = delete;

    bool Create(std::u16string_view caption, platform::IWindowSink& sink) override;
    void SetTimer(uintptr_t timerId, uint32_t intervalMs) override;
    void KillTimer(uintptr_t timerId) override;
    void Destroy() override;
    int RunMessageLoop() override;

    // Queues a message for the sink (PostMessageW); safe from any thread. false once the window
    // is gone or before it exists.
    bool PostMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam);
    // One turn of the loop without waiting: re-reads a changed machine description, delivers the
    // queued messages and the due timers. Tests drive the window with it in virtual time.
    void RunPendingWork();

    bool IsCreated() const { return created_ && !destroyed_; }
    bool IsTimerRunning(uintptr_t timerId) const { return timers_.IsRunning(timerId); }
    const std::u16string& Caption() const { return caption_; }

  private:
    // A queued message. A volume broadcast carries its DEV_BROADCAST_VOLUME, and lParam is set to
    // its address when the message is delivered.
    struct Posted {
        uint32_t message = 0;
        platform::WParam wParam = 0;
        platform::LParam lParam = 0;
        std::optional<platform::DeviceBroadcastVolume> volume;
    };

    void OnMachineChanged(const nlohmann::json& before, const nlohmann::json& after);
    void BroadcastPowerChange(const nlohmann::json& before, const nlohmann::json& after);
    void BroadcastVolumeChanges(const nlohmann::json& before, const nlohmann::json& after);
    void QueueVolumeBroadcast(platform::WParam event, char letter);
    void Queue(Posted posted);
    void Wake();
    void DrainWakeups();
    void DeliverPosted();
    void DeliverDueTimers();
    int WaitMs() const;

    Machine& machine_;
    platform::IClock& clock_;
    TimerQueue timers_;
    DescriptionWatch watch_;
    platform::IWindowSink* sink_ = nullptr;
    std::u16string caption_;
    std::atomic<bool> created_ = false;
    std::atomic<bool> destroyed_ = false;
    size_t listenerId_ = 0;
    ScopedFd wakeRead_;
    ScopedFd wakeWrite_;
    bool signalsInstalled_ = false;
    mutable std::mutex postedLock_;
    std::vector<Posted> posted_;
};

// True once SIGTERM or SIGINT has reached a window host (the agent is being closed).
bool CloseSignalReceived();

enum class WaitEnd { Ready, TimedOut, Closing };
// Waits until one of `fds` is ready (or in error), the steady-clock deadline passes, or the agent
// is being closed by a signal, also one that came just before the call: the one wait a layer call
// makes on the agent's thread, so that SIGTERM ends any of them at once. Another signal only
// interrupts the wait, which goes on with the time left.
WaitEnd WaitUnlessClosing(pollfd* fds, nfds_t count,
                          std::chrono::steady_clock::time_point deadline);

}  // namespace posix_layer
