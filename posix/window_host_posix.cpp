// posix layer: platform::IWindowHost as an event loop on the calling thread (PosixWindowHost).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "posix/window_host_posix.h"

#include <nlohmann/json.hpp>

#include "machine/description.h"
#include "machine/drive_service_sim.h"

namespace posix_layer {

namespace {

// Without a watch on the machine description it is re-read at least this often.
constexpr int kLongestWaitMs = 100;
// Both bytes travel through the same self-pipe; DrainWakeups turns each close byte into a WM_CLOSE
// and ignores wake bytes.
constexpr char kWakeByte = 'P';
constexpr char kCloseSignalByte = 'S';

// The self-pipe that SIGTERM and SIGINT write to; -1 while no host listens.
std::atomic<int> closeSignalFd{-1};
// Cleared only by the destructor of the installing host, so every later wait sees the close.
std::atomic<bool> closeSignalled{false};
struct sigaction previousTerm {};
struct sigaction previousInt {};

// Runs in signal context: only atomics and write are used, and errno is put back for the
// interrupted code. The non-blocking pipe drops the byte when full rather than block.
void OnCloseSignal(int) {
    int saved = errno;
    int fd = closeSignalFd.load();
    if (fd >= 0) {
        closeSignalled.store(true);
        ssize_t ignored = write(fd, &kCloseSignalByte, 1);
        (void)ignored;
    }
    errno = saved;
}

std::string PowerState(const nlohmann::json& description) {
    return hv_machine::Power(description);
}

}  // namespace

bool CloseSignalReceived() {
    return closeSignalled.load();
}

// The close signals are blocked while the flag is read and let through only inside ppoll, so one
// that comes between the check and the wait still ends the wait.
WaitEnd WaitUnlessClosing(pollfd* fds, nfds_t count,
                          std::chrono::steady_clock::time_point deadline) {
    // Blocking saves the thread's previous mask in waitMask, which ppoll puts in force only while
    // it waits; it is restored on every path.
    sigset_t closeSignals;
    sigemptyset(&closeSignals);
    sigaddset(&closeSignals, SIGTERM);
    sigaddset(&closeSignals, SIGINT);
    sigset_t waitMask;
    pthread_sigmask(SIG_BLOCK, &closeSignals, &waitMask);
    WaitEnd end = WaitEnd::TimedOut;
    for (;;) {
        if (CloseSignalReceived()) {
            end = WaitEnd::Closing;
            break;
        }
        // The time left is split for ppoll, e.g. 1.25 s becomes {1, 250000000}; a result of 0
        // loops back and ends as TimedOut once the deadline has passed.
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
        timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>(nanoseconds.count())};
        int result = ppoll(fds, count, &timeout, &waitMask);
        // EINTR, as from a close signal, loops so the flag is read again; any other failure ends
        // the wait as Ready.
        if (result > 0 || (result < 0 && errno != EINTR)) {
            end = WaitEnd::Ready;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &waitMask, nullptr);
    return end;
}

// --- PosixWindowHost ---

PosixWindowHost::PosixWindowHost(Machine& machine, platform::IClock& clock)
    : machine_(machine),
      clock_(clock),
      timers_([&clock] { return clock.NowMs(); }),
      watch_(machine.DescriptionPath()) {
    // Both ends are non-blocking, so DrainWakeups stops on an empty pipe and a write to a full one
    // fails instead of blocking; failure to make the pipe throws.
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "event loop self-pipe");
    wakeRead_.Reset(fds[0]);
    wakeWrite_.Reset(fds[1]);
}

// Only the installing host undoes the handlers, unhooking the pipe first so a signal meanwhile
// writes nowhere. Removing the listener stops callbacks into a destroyed host.
PosixWindowHost::~PosixWindowHost() {
    if (signalsInstalled_) {
        closeSignalFd.store(-1);
        closeSignalled.store(false);  // the next host (a test's) starts open
        sigaction(SIGTERM, &previousTerm, nullptr);
        sigaction(SIGINT, &previousInt, nullptr);
    }
    if (listenerId_ != 0)
        machine_.RemoveListener(listenerId_);
}

bool PosixWindowHost::Create(std::u16string_view caption, platform::IWindowSink& sink) {
    // created_ stays set after Destroy, so a host can be created only once.
    if (created_)
        return false;
    caption_ = caption;
    sink_ = &sink;
    listenerId_ =
        machine_.AddListener([this](const nlohmann::json& before, const nlohmann::json& after) {
            OnMachineChanged(before, after);
        });
    // The first host to create while no pipe is hooked takes the signals; the pipe is hooked
    // before the handlers go in, so an early signal already reaches it.
    if (closeSignalFd.load() < 0) {
        closeSignalFd.store(wakeWrite_.Get());
        struct sigaction action {};
        action.sa_handler = OnCloseSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, &previousTerm);
        sigaction(SIGINT, &action, &previousInt);
        signalsInstalled_ = true;
    }
    created_ = true;
    return true;
}

void PosixWindowHost::SetTimer(uintptr_t timerId, uint32_t intervalMs) {
    // Timers set before Create or after Destroy are ignored; KillTimer works in any state.
    if (IsCreated())
        timers_.Set(timerId, intervalMs);
}

void PosixWindowHost::KillTimer(uintptr_t timerId) {
    timers_.Kill(timerId);
}

void PosixWindowHost::Destroy() {
    if (!IsCreated())
        return;
    // Marking the window gone first makes PostMessage, SetTimer and delivery refuse work; Wake
    // ends a poll another thread may be blocked in.
    destroyed_ = true;
    timers_.KillAll();
    if (listenerId_ != 0)
        machine_.RemoveListener(listenerId_);
    listenerId_ = 0;
    Wake();
}

int PosixWindowHost::RunMessageLoop() {
    // Each turn works before it waits, so pipe bytes are drained before the next poll; its result
    // is unused since the next turn does the work. Returns 0 once the window is gone.
    while (IsCreated()) {
        RunPendingWork();
        if (!IsCreated())
            break;
        pollfd wake[2] = {{wakeRead_.Get(), POLLIN, 0}, {watch_.Fd(), POLLIN, 0}};
        poll(wake, watch_.Watching() ? 2 : 1, WaitMs());  // EINTR only shortens the wait
    }
    return 0;
}

bool PosixWindowHost::PostMessage(uint32_t message, platform::WParam wParam,
                                  platform::LParam lParam) {
    if (!IsCreated())
        return false;
    Queue(Posted{message, wParam, lParam, std::nullopt});
    return true;
}

void PosixWindowHost::RunPendingWork() {
    if (!IsCreated())
        return;
    // Wake bytes are drained before the queue is taken, so a WM_CLOSE from a signal goes out in
    // this same turn; timers come last.
    if (watch_.TakeChange())
        machine_.Refresh();
    DrainWakeups();
    DeliverPosted();
    DeliverDueTimers();
}

void PosixWindowHost::Queue(Posted posted) {
    {
        std::lock_guard<std::mutex> hold(postedLock_);
        posted_.push_back(posted);
    }
    Wake();
}

void PosixWindowHost::Wake() {
    ssize_t ignored = write(wakeWrite_.Get(), &kWakeByte, 1);  // a full pipe is awake already
    (void)ignored;
}

void PosixWindowHost::DrainWakeups() {
    char bytes[64];
    ssize_t count;
    // Reads until the non-blocking pipe is empty; two signals give two WM_CLOSE messages.
    while ((count = read(wakeRead_.Get(), bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (bytes[i] == kCloseSignalByte)
                PostMessage(platform::kWmClose, 0, 0);
        }
    }
}

void PosixWindowHost::DeliverPosted() {
    std::vector<Posted> batch;
    {
        std::lock_guard<std::mutex> hold(postedLock_);
        batch.swap(posted_);
    }
    for (Posted& posted : batch) {
        if (!IsCreated())
            return;
        if (posted.volume) {
            // lParam points into the batch element, which lives until the function returns, so the
            // volume stays valid during OnMessage.
            posted.lParam = reinterpret_cast<platform::LParam>(&*posted.volume);
            hv_machine::NoteVolumeBroadcast(static_cast<int64_t>(posted.lParam),
                                            posted.volume->header.deviceType,
                                            posted.volume->unitMask, posted.volume->flags);
        }
        sink_->OnMessage(posted.message, posted.wParam, posted.lParam);
    }
}

void PosixWindowHost::DeliverDueTimers() {
    // Windows generates WM_TIMER only when no other message waits; one turn delivers each due
    // timer once.
    const uint64_t turn = clock_.NowMs();
    while (IsCreated()) {
        auto timerId = timers_.PopDue(turn);
        if (!timerId)
            return;
        sink_->OnTimer(*timerId);
    }
}

// A queued message means no wait. With a watch, the wait lasts until the next timer (capped at
// INT32_MAX) or, with no timers, forever (-1). Without one it is at most 100 ms: a timer due in
// 250 ms gives 250 or 100.
int PosixWindowHost::WaitMs() const {
    {
        std::lock_guard<std::mutex> hold(postedLock_);
        if (!posted_.empty())
            return 0;
    }
    auto untilTimer = timers_.MsUntilNextDue();
    if (watch_.Watching())
        return untilTimer ? static_cast<int>(std::min<uint64_t>(*untilTimer, INT32_MAX)) : -1;
    if (!untilTimer)
        return kLongestWaitMs;
    return static_cast<int>(std::min<uint64_t>(*untilTimer, kLongestWaitMs));
}

void PosixWindowHost::OnMachineChanged(const nlohmann::json& before, const nlohmann::json& after) {
    if (!IsCreated())
        return;
    BroadcastPowerChange(before, after);
    BroadcastVolumeChanges(before, after);
}

void PosixWindowHost::BroadcastPowerChange(const nlohmann::json& before,
                                           const nlohmann::json& after) {
    std::string was = PowerState(before);
    std::string now = PowerState(after);
    // Only running to suspended and back broadcast; any other change of "power" sends nothing.
    if (was == "running" && now == "suspended")
        Queue(Posted{platform::kWmPowerBroadcast, platform::kPbtApmSuspend, 0, std::nullopt});
    else if (was == "suspended" && now == "running")
        Queue(Posted{platform::kWmPowerBroadcast, platform::kPbtApmResumeSuspend, 0, std::nullopt});
}

void PosixWindowHost::BroadcastVolumeChanges(const nlohmann::json& before,
                                             const nlohmann::json& after) {
    std::string was = hv_machine::VolumeLetters(before);
    std::string now = hv_machine::VolumeLetters(after);
    for (char letter : was) {
        if (now.find(letter) == std::string::npos)
            QueueVolumeBroadcast(platform::kDbtDeviceRemoveComplete, letter);
    }
    for (char letter : now) {
        if (was.find(letter) != std::string::npos)
            continue;
        // An arriving letter gets its lower-cased host folder, e.g. E becomes <root>/drives/e; a
        // failure to create it is ignored and the arrival still goes out.
        std::error_code ignored;
        std::filesystem::create_directories(
            machine_.Root() / "drives" / std::string(1, static_cast<char>(letter - 'A' + 'a')),
            ignored);
        QueueVolumeBroadcast(platform::kDbtDeviceArrival, letter);
    }
}

void PosixWindowHost::QueueVolumeBroadcast(platform::WParam event, char letter) {
    platform::DeviceBroadcastVolume volume{};
    volume.header = {sizeof(platform::DeviceBroadcastVolume), platform::kDbtDevtypVolume, 0};
    // The unit mask has one bit per letter from A: E gives 1 << 4, that is 0x10.
    volume.unitMask = 1u << (letter - 'A');
    volume.flags = 0;
    Queue(Posted{platform::kWmDeviceChange, event, 0, volume});
}

}  // namespace posix_layer
