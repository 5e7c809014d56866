// posix layer: the system pieces (clock, event loop, process and session services, files and
// volumes) that make a Linux process a small Windows machine in a folder (docs/host-machine.md).
//
// The composition root builds them over the process's machine:
//
//   posix_layer::SystemLayer system(posix_layer::Machine::Current());
//   platform::Platform layer;
//   system.InstallInto(layer);  // clock, window, system, files
//
// SystemLayer must outlive every use of the layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/timer_queue.h"
#include "platform/clock.h"
#include "platform/filesystem.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/posix/machine.h"
#include "platform/system.h"
#include "platform/window.h"

namespace posix_layer {

// The real clock: steady milliseconds, a real sleep, the local time of the TZ rules. A sleep
// ends early once the agent is being closed by a signal, so that a portal that is not running
// (each failed open sleeps five seconds) cannot hold up the shutdown.
class PosixClock : public platform::IClock {
  public:
    uint64_t NowMs() override;
    void Sleep(uint32_t milliseconds) override;
    platform::LocalTime Now() override;
};

// The hidden agent window as an event loop on the thread that runs RunMessageLoop:
// - window timers (TimerQueue over the layer's clock);
// - messages posted from any thread (PostMessage) and SIGTERM/SIGINT, which arrive as WM_CLOSE,
//   through a self-pipe;
// - on every turn (at most ~100 ms apart) the machine description is re-read; a change of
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
    // One turn of the loop without waiting: re-reads the machine, delivers the queued messages
    // and the due timers. Tests drive the window with it in virtual time.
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
    platform::IWindowSink* sink_ = nullptr;
    std::u16string caption_;
    std::atomic<bool> created_ = false;
    std::atomic<bool> destroyed_ = false;
    size_t listenerId_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool signalsInstalled_ = false;
    mutable std::mutex postedLock_;
    std::vector<Posted> posted_;
};

// True once SIGTERM or SIGINT has reached a window host (the agent is being closed).
bool CloseSignalReceived();

// The drive service's stop event as the machine shows it.
enum class StopEventState { Absent, Running, Stopping };
// "driveService.state" of the description: "absent" (or no "driveService"), "running" (also when
// the state is not given) or "stopping".
StopEventState DriveServiceStopEventState(const Machine& machine);

// Process and session services over the machine:
// - the instance mutex is flock(LOCK_EX | LOCK_NB) on <root>/sessions/<sessionId>/<name>.lock,
//   released by ReleaseInstanceMutex or by the death of the process;
// - the logon name is "user", else the Unix user; the module file name is /proc/self/exe in
//   Windows form (Z:\... unless the executable lies on a machine drive);
// - "comInitFails" makes InitializeCom fail (true: E_FAIL, a number: that HRESULT);
// - the only named event is the drive service's stop event (DriveServiceStopEventState).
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
    int mutexFd_ = -1;
    int comInitCount_ = 0;
    std::map<platform::EventHandle, OpenStopEvent> events_;
    platform::EventHandle nextEventHandle_ = 0x100;
};

// Files and volumes over the machine root: every Windows path goes through Machine::ToHostPath;
// one it cannot map fails with 3 (path not found).
// - A file is "open without sharing" while a process holds flock(LOCK_EX) on it; AppendExclusive
//   takes that lock itself, so it fails while another holder has the file (FileHold, or
//   `flock` from a shell or Python).
// - Drives C: to Y: exist when "volumes" lists them or their folder drives/<x>/ exists (C: always
//   exists); Z: is the Unix root. "volumes.<L>" supplies type, flags, sizes and failures.
class PosixFileSystem : public platform::IFileSystem {
  public:
    // Windows' MAX_PATH: a path of this many characters or more cannot be opened.
    static constexpr size_t kMaxPath = 260;

    explicit PosixFileSystem(Machine& machine) : machine_(machine) {}

    uint32_t MakeDirectory(std::u16string_view path) override;
    bool AppendExclusive(std::u16string_view path, std::string_view bytes) override;
    bool FileExists(std::u16string_view path) override;
    bool DirectoryExists(std::u16string_view path) override;
    uint32_t CreateHiddenFileNew(std::u16string_view path) override;
    bool RemoveFile(std::u16string_view path) override;
    uint32_t DriveType(std::u16string_view root) override;
    std::optional<uint32_t> VolumeFlags(std::u16string_view root) override;
    std::optional<platform::DiskSpace> FreeSpace(std::u16string_view root) override;

  private:
    // The drive's folder when the drive is there (created for a listed volume), else nullopt.
    std::optional<std::filesystem::path> DriveFolder(char letter) const;
    const nlohmann::json* VolumeEntry(char letter) const;
    // The host path of a Windows path on a drive that is there; else nullopt with `error` 3.
    std::optional<std::filesystem::path> Resolve(std::u16string_view path, uint32_t& error) const;
    // The Windows error that "refuseCreate" of the path's volume imposes, 0 when none.
    uint32_t RefusedCreation(std::u16string_view path) const;
    // Resolve for a path that something is to be created on: "refuseCreate" of its volume first.
    std::optional<std::filesystem::path> ResolveForCreation(std::u16string_view path,
                                                            uint32_t& error) const;

    Machine& machine_;
};

// Holds a host file open "without sharing" (flock LOCK_EX) until destroyed, as another program
// would; tests use it to see AppendExclusive fail.
class FileHold {
  public:
    explicit FileHold(const std::filesystem::path& hostPath);
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The drive letter (upper case) that a Windows path names: "E:\x", "\\.\E:\x", "\\?\E:\x";
// 0 for any other path (UNC, pipe, relative).
char DriveLetterOf(std::u16string_view windowsPath);
// The upper-case letters listed in "volumes" of a description, in order.
std::string VolumeLetters(const nlohmann::json& description);

// All the pieces of this header over one machine, for the composition root.
class SystemLayer {
  public:
    explicit SystemLayer(Machine& machine)
        : window(machine, clock), system(machine), files(machine) {}

    // Sets the clock, window, system and files members of the layer.
    void InstallInto(platform::Platform& layer) {
        layer.clock = &clock;
        layer.window = &window;
        layer.system = &system;
        layer.files = &files;
    }

    PosixClock clock;
    PosixWindowHost window;
    PosixSystem system;
    PosixFileSystem files;
};

}  // namespace posix_layer
