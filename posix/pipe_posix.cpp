// posix layer: implements platform::IPipeClient (platform/pipe.h) over Unix domain sockets.
//
// Busy: a Windows pipe server offers a fixed number of instances; a Unix socket server has a
// listen backlog. A non-blocking connect that finds the backlog full (EAGAIN) is the "all
// instances busy" case (231), and WaitUntilAvailable retries the connect until one gets through,
// keeping that connection for the next Open, as a freed Windows instance would be taken.
//
// Reads are stream reads (the byte read mode a Windows client gets by default): one read returns
// what the server has written so far, up to the buffer size, and never 234.
#include "posix/pipe_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/filesystem.h"
#include "platform/windows_errors.h"
#include "posix/errors_posix.h"
#include "posix/window_host_posix.h"  // WaitUnlessClosing

namespace posix_layer {

namespace {

constexpr auto kBusyRetryInterval = std::chrono::milliseconds(10);

bool FitsSunPath(const std::string& path) {
    return path.size() < sizeof(sockaddr_un{}.sun_path);
}

int ConnectNonBlocking(int fd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return 0;
    return errno;
}

// Waits until `fd` is ready for `events`, the deadline passes or the agent is being closed: true
// when ready (or in error, which the next call reports).
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    pollfd entry{fd, events, 0};
    return WaitUnlessClosing(&entry, 1, deadline) == WaitEnd::Ready;
}

}  // namespace

namespace {

// A full listen backlog is the busy pipe; every other failure maps as for any other call.
uint32_t ConnectError(int error) {
    return error == EAGAIN ? platform::kErrorPipeBusy : WindowsErrorFromErrno(error);
}

}  // namespace

SocketAddress::SocketAddress(const std::filesystem::path& path) {
    std::string full = path.string();
    if (FitsSunPath(full)) {
        path_ = full;
        return;
    }
    folderFd_.Reset(open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd_.IsOpen())
        return;
    path_ = "/proc/self/fd/" + std::to_string(folderFd_.Get()) + "/" + path.filename().string();
    if (!FitsSunPath(path_))
        path_.clear();
}

PosixPipeClient::PosixPipeClient(const Machine& machine) : PosixPipeClient(machine, Options{}) {}

PosixPipeClient::PosixPipeClient(const Machine& machine, Options options)
    : machine_(machine), options_(options) {
    if (options_.serverUid == static_cast<uid_t>(-1))
        options_.serverUid = geteuid();
}

PosixPipeClient::~PosixPipeClient() {
    Close();
    DropReserved();
}

const std::filesystem::path& PosixPipeClient::HostPathOf(std::u16string_view pipeName) const {
    if (lastHostPath_.empty() || lastPipeName_ != pipeName) {
        lastPipeName_ = pipeName;
        lastHostPath_ = machine_.ToHostPath(pipeName);
    }
    return lastHostPath_;
}

uint32_t PosixPipeClient::Connect(std::u16string_view pipeName, ScopedFd& connected) const {
    const std::filesystem::path& hostPath = HostPathOf(pipeName);
    if (hostPath.empty())
        return platform::kErrorInvalidName;
    SocketAddress address(hostPath);
    if (address.Path().empty())
        return platform::kErrorFileNotFound;
    ScopedFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socketFd.IsOpen())
        return WindowsErrorFromErrno(errno);
    const int fd = socketFd.Get();
    int error = ConnectNonBlocking(fd, address.Path());
    if (error == EINPROGRESS) {
        if (WaitReady(fd, POLLOUT, WaitDeadline(Clock::now() + options_.exchangeBound))) {
            socklen_t length = sizeof(error);
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        } else {
            error = ETIMEDOUT;
        }
    }
    if (error != 0)
        return ConnectError(error);
    if (!ServerIsOurUser(fd))
        return platform::kErrorAccessDenied;
    connected = std::move(socketFd);
    return 0;
}

bool PosixPipeClient::ServerIsOurUser(int fd) const {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == options_.serverUid;
}

uint32_t PosixPipeClient::Open(std::u16string_view pipeName) {
    Close();
    if (reservedFd_.IsOpen() && reservedName_ == pipeName) {
        fd_ = std::move(reservedFd_);
        return 0;
    }
    DropReserved();
    return Connect(pipeName, fd_);
}

bool PosixPipeClient::WaitUntilAvailable(std::u16string_view pipeName, uint32_t timeoutMs) {
    DropReserved();
    auto deadline = WaitDeadline(Clock::now() + std::chrono::milliseconds(timeoutMs));
    for (;;) {
        ScopedFd fd;
        uint32_t error = Connect(pipeName, fd);
        if (error == 0) {
            reservedFd_ = std::move(fd);
            reservedName_ = pipeName;
            return true;
        }
        if (error != platform::kErrorPipeBusy)
            return false;
        auto retry = std::min(deadline, Clock::now() + kBusyRetryInterval);
        if (WaitUnlessClosing(nullptr, 0, retry) == WaitEnd::Closing || Clock::now() >= deadline)
            return false;
    }
}

void PosixPipeClient::BeginWaitBound(uint32_t boundMs) {
    boundDeadline_ = Clock::now() + std::chrono::milliseconds(boundMs);
}

void PosixPipeClient::EndWaitBound() {
    boundDeadline_.reset();
}

PosixPipeClient::Clock::time_point PosixPipeClient::WaitDeadline(Clock::time_point own) const {
    return boundDeadline_ ? std::min(own, *boundDeadline_) : own;
}

void PosixPipeClient::StartExchange() {
    if (exchangeStarted_)
        return;
    exchangeStarted_ = true;
    exchangeDeadline_ = WaitDeadline(Clock::now() + options_.exchangeBound);
}

uint32_t PosixPipeClient::Write(std::string_view bytes) {
    if (!fd_.IsOpen())
        return platform::kErrorInvalidHandle;
    StartExchange();
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t result =
            send(fd_.Get(), bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (result >= 0) {
            written += static_cast<size_t>(result);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return WindowsErrorFromErrno(errno);
        if (!WaitReady(fd_.Get(), POLLOUT, exchangeDeadline_))
            return platform::kErrorBrokenPipe;
    }
    return 0;
}

uint32_t PosixPipeClient::Read(size_t maxBytes, std::string& into) {
    into.clear();
    if (!fd_.IsOpen())
        return platform::kErrorInvalidHandle;
    StartExchange();
    std::string buffer(maxBytes, '\0');
    for (;;) {
        ssize_t result = recv(fd_.Get(), buffer.data(), buffer.size(), 0);
        if (result > 0) {
            into.assign(buffer.data(), static_cast<size_t>(result));
            return 0;
        }
        if (result == 0)
            return maxBytes == 0 ? 0 : platform::kErrorBrokenPipe;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return WindowsErrorFromErrno(errno);
        if (!WaitReady(fd_.Get(), POLLIN, exchangeDeadline_))
            return platform::kErrorBrokenPipe;
    }
}

bool PosixPipeClient::Close() {
    exchangeStarted_ = false;
    if (!fd_.IsOpen())
        return false;
    return fd_.Reset() == 0;
}

void PosixPipeClient::DropReserved() {
    reservedFd_.Reset();
    reservedName_.clear();
}

}  // namespace posix_layer
