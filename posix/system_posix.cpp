// posix layer: platform::ISystem over the machine root (PosixSystem): the session-local instance
// lock, the user, folders, COM start-up, the session state and the drive service's stop event.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "posix/errors_posix.h"
#include "posix/system_posix.h"

#include <nlohmann/json.hpp>

#include "hv_com.h"
#include "machine/description.h"
#include "machine/drive_service_sim.h"
#include "platform/windows_errors.h"

namespace posix_layer {

namespace {

using hv_machine::DriveServiceStopEventState;
using hv_machine::StopEventState;

// Object names may hold any character but a file name may not hold '/': such characters (and
// the escape character itself) are written as %XX.
std::string LockFileName(std::u16string_view name) {
    // Each byte of the UTF-8 form is copied, except '/', '%' and '\\', which become '%' and two
    // upper-case hex digits: "a/b" gives "a%2Fb.lock" and "50%" gives "50%25.lock".
    std::string result;
    for (char c : text::ToUtf8(name)) {
        if (c == '/' || c == '%' || c == '\\') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            result += '%';
            result += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            result += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            result += c;
        }
    }
    return result + ".lock";
}

// ASCII case is ignored, so "global\\x" takes the same lock as "Global\\x"; a text shorter than
// the prefix never matches.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           text::EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// getpwuid_r writes the entry's strings into the 16 KiB buffer; a failure, or no entry for the
// effective user, gives nullopt.
std::optional<std::string> UnixUserName() {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    return std::string(found->pw_name);
}

}  // namespace

PosixSystem::~PosixSystem() {
    ReleaseInstanceMutex();
}

// "Global\\" (7 characters) maps to one folder shared by all sessions; "Local\\" (6) is stripped,
// so "Local\\App" and "App" both give <root>/sessions/<id>/App.lock.
std::filesystem::path PosixSystem::MutexLockPath(std::u16string_view name) const {
    if (StartsWithIgnoringCase(name, u"Global\\"))
        return machine_.Root() / "sessions" / "global" / LockFileName(name.substr(7));
    if (StartsWithIgnoringCase(name, u"Local\\"))
        name = name.substr(6);
    std::string session = std::to_string(hv_machine::CurrentSessionId(machine_.Description()));
    return machine_.Root() / "sessions" / session / LockFileName(name);
}

uint32_t PosixSystem::CreateInstanceMutex(std::u16string_view name) {
    auto path = MutexLockPath(name);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return WindowsErrorFromErrno(error.value(), ErrnoContext::CreateDirectory);
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of any child process the agent
    // starts.
    ScopedFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.IsOpen())
        return WindowsErrorFromErrno(errno, ErrnoContext::CreateFile);
    // LOCK_NB makes a held lock fail at once instead of waiting. flock locks belong to open file
    // descriptions, so a second call with the same name in this process also gets
    // kErrorAlreadyExists while mutexFd_ holds it.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        int lockError = errno;
        return lockError == EWOULDBLOCK ? platform::kErrorAlreadyExists
                                        : WindowsErrorFromErrno(lockError);
    }
    // The previous lock is given up only after the new one is held, so a failed call leaves it in
    // place.
    ReleaseInstanceMutex();
    mutexFd_ = std::move(fd);
    return 0;
}

void PosixSystem::ReleaseInstanceMutex() {
    mutexFd_.Reset();  // closing the only descriptor releases the lock
}

std::optional<std::u16string> PosixSystem::LogonName() {
    // The "fail" list is consulted first, so listing "GetUserNameW" fails the call even when a
    // user is set.
    if (hv_machine::ListNames(machine_.Description(), "fail", "GetUserNameW"))
        return std::nullopt;
    std::string user = hv_machine::SessionUser(machine_.Description());
    // The composition root refuses such a name at start; one edited in later fails the call.
    if (!user.empty() && !hv_machine::UserNameFault(user).empty())
        return std::nullopt;
    // An empty session user stands for none, and the effective Unix user's name is used.
    if (user.empty()) {
        auto unixUser = UnixUserName();
        if (!unixUser)
            return std::nullopt;
        user = *unixUser;
    }
    return text::FromUtf8(user);
}

std::u16string PosixSystem::CommonAppDataFolder() {
    constexpr std::u16string_view kFolder = u"C:\\ProgramData";
    std::error_code error;
    std::filesystem::create_directories(machine_.ToHostPath(kFolder), error);
    // The Windows form is reported only once its host directory exists; a failure to create it
    // gives an empty string.
    return error ? std::u16string() : std::u16string(kFolder);
}

std::u16string PosixSystem::ModuleFileName() {
    std::error_code error;
    // On Linux /proc/self/exe links to the running executable; when it cannot be read the result
    // is empty.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return machine_.ToWindowsPath(executable);
}

int32_t PosixSystem::InitializeCom() {
    // A boolean false falls through to normal counting; an integer is returned as it stands
    // without counting, so 0 reports S_OK while comInitCount_ stays unchanged.
    const auto& fails = hv_machine::At(machine_.Description(), "comInitFails");
    if (fails.is_boolean() && fails.get<bool>())
        return E_FAIL;
    if (fails.is_number_integer())
        return static_cast<int32_t>(fails.get<int64_t>());
    // InitializeCom twice, then UninitializeCom twice, gives S_OK, S_FALSE, and S_OK again on the
    // next call, since the count is back at zero.
    return comInitCount_++ == 0 ? S_OK : S_FALSE;  // S_FALSE: initialised on this thread already
}

void PosixSystem::UninitializeCom() {
    if (comInitCount_ > 0)
        --comInitCount_;
}

std::optional<int32_t> PosixSystem::SessionConnectState() {
    std::optional<int64_t> state = hv_machine::SessionConnectState(machine_.Description());
    if (!state)
        return std::nullopt;  // the query fails
    return static_cast<int32_t>(*state);
}

int64_t PosixSystem::ServiceInstance() const {
    return hv_machine::DriveServiceInstance(machine_.Description());
}

// Any other name, or an absent service, returns 0. Handles count up from 0x100 in steps of 4:
// 0x100, 0x104, 0x108.
platform::EventHandle PosixSystem::OpenNamedEvent(std::u16string_view name) {
    if (!text::EqualsIgnoreAsciiCase(name, kStopEventName))
        return 0;
    StopEventState state = DriveServiceStopEventState(machine_);
    if (state == StopEventState::Absent)
        return 0;
    platform::EventHandle handle = nextEventHandle_;
    nextEventHandle_ += 4;
    // Each handle records the service instance it saw, and starts signalled when the service is
    // already stopping.
    events_[handle] = OpenStopEvent{ServiceInstance(), state == StopEventState::Stopping};
    return handle;
}

// An unknown or closed handle reads as not signalled. An event opened while instance 3 ran turns
// signalled once instance 4 runs, even if it is running again.
bool PosixSystem::IsEventSignalled(platform::EventHandle handle) {
    auto it = events_.find(handle);
    if (it == events_.end())
        return false;
    OpenStopEvent& event = it->second;
    // A service that stopped (or stopped and started again) signalled the event on its way out,
    // and the open handle keeps that event object alive.
    if (!event.signalled && (DriveServiceStopEventState(machine_) != StopEventState::Running ||
                             ServiceInstance() != event.serviceInstance))
        event.signalled = true;
    return event.signalled;
}

void PosixSystem::CloseEvent(platform::EventHandle handle) {
    events_.erase(handle);
}

}  // namespace posix_layer
