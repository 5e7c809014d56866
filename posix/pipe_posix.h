// posix layer: platform::IPipeClient over Unix domain sockets. The pipe "\\.\pipe\<name>" is the
// stream socket <machine root>/pipe/<name>; the server is accepted only when it runs as our user.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"
#include "platform/pipe.h"
#include "posix/scoped_fd.h"

namespace posix_layer {

using hv_machine::Machine;

// A Unix socket path that bind() and connect() accept even when the real path is longer than
// sockaddr_un allows: such a path is reached through /proc/self/fd of its open folder.
class SocketAddress {
  public:
    explicit SocketAddress(const std::filesystem::path& path);
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    // The path to hand to the socket call; empty when the folder cannot be opened.
    const std::string& Path() const { return path_; }

  private:
    ScopedFd folderFd_;
    std::string path_;
};

class PosixPipeClient : public platform::IPipeClient {
  public:
    struct Options {
        // Bound of one exchange: the write and the wait for the reply together.
        std::chrono::milliseconds exchangeBound{platform::kPipeExchangeBoundMs};
        // The user the server must run as; the effective user of this process by default.
        uid_t serverUid = static_cast<uid_t>(-1);
    };

    explicit PosixPipeClient(const Machine& machine);
    PosixPipeClient(const Machine& machine, Options options);
    ~PosixPipeClient() override;

    uint32_t Open(std::u16string_view pipeName) override;
    bool WaitUntilAvailable(std::u16string_view pipeName, uint32_t timeoutMs) override;
    uint32_t Write(std::string_view bytes) override;
    uint32_t Read(size_t maxBytes, std::string& into) override;
    bool Close() override;
    void BeginWaitBound(uint32_t boundMs) override;
    void EndWaitBound() override;

  private:
    using Clock = std::chrono::steady_clock;

    // Connects a new socket: 0 with the socket in `connected`, else the Windows error.
    uint32_t Connect(std::u16string_view pipeName, ScopedFd& connected) const;
    bool ServerIsOurUser(int fd) const;
    // The socket file of a pipe name, worked out once: the agent opens the same pipe every tick.
    const std::filesystem::path& HostPathOf(std::u16string_view pipeName) const;
    void StartExchange();
    // The earlier of `own` and the deadline of the wait bound in force.
    Clock::time_point WaitDeadline(Clock::time_point own) const;
    void DropReserved();

    const Machine& machine_;
    Options options_;
    ScopedFd fd_;
    bool exchangeStarted_ = false;
    Clock::time_point exchangeDeadline_{};
    std::optional<Clock::time_point> boundDeadline_;
    // A connection that WaitUntilAvailable won for the next Open of the same pipe.
    ScopedFd reservedFd_;
    std::u16string reservedName_;
    mutable std::u16string lastPipeName_;
    mutable std::filesystem::path lastHostPath_;
};

}  // namespace posix_layer
