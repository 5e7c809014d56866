// portal-sim on posix: the pipe is the Unix socket <machine root>/pipe/<user>.hvn.smb.7uF14r;
// the user is --user, else "user" of machine.json, else the Unix user.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/text.h"
#include "machine/description.h"
#include "machine/machine.h"
#include "pipe_server.h"
#include "posix/pipe_posix.h"
#include "posix/scoped_fd.h"

namespace portal_sim {

namespace {

// Wraps one accepted socket, held in a ScopedFd, for the request loop in main.
class SocketConnection : public PipeConnection {
  public:
    explicit SocketConnection(posix_layer::ScopedFd fd) : fd_(std::move(fd)) {}

    // A timeout returns true with nothing appended. recv returning 0 (an orderly close) or an
    // error returns false. At most 4096 bytes come per call, so callers loop.
    bool Receive(std::string& into, int timeoutMs) override {
        pollfd entry{fd_.Get(), POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0)
            return true;
        char buffer[4096];
        ssize_t n = recv(fd_.Get(), buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }
    bool Send(const std::string& bytes) override {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // The loop covers partial sends. MSG_NOSIGNAL turns a write to a closed peer into an
            // error instead of a SIGPIPE that would end the process.
            ssize_t n = send(fd_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

  private:
    posix_layer::ScopedFd fd_;
};

std::string UnixUser() {
    // Returns the name of the effective uid, or empty when it has no passwd entry.
    passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

class SocketServer : public PipeServer {
  public:
    SocketServer(const std::string& root, const std::string& user) : machine_(root) {
        // Maps the Windows pipe name for this user to a host path through the machine rooted at
        // `root`.
        path_ = machine_.ToHostPath(text::FromUtf8("\\\\.\\pipe\\" + user + ".hvn.smb.7uF14r"));
    }
    ~SocketServer() override { StopListening(); }

    // Listen can be called again safely when already open. A leftover socket file is removed
    // first, because bind fails on an existing path. strncpy leaves the last byte of the zeroed
    // sun_path as the terminator.
    bool Listen() override {
        if (fd_.IsOpen())
            return true;
        std::error_code ignored;
        std::filesystem::create_directories(path_.parent_path(), ignored);
        std::filesystem::remove(path_, ignored);
        posix_layer::SocketAddress address(path_);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::strncpy(un.sun_path, address.Path().c_str(), sizeof(un.sun_path) - 1);
        fd_.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A backlog of one: a second client that arrives while one is served finds the pipe busy.
        if (!fd_.IsOpen() || bind(fd_.Get(), reinterpret_cast<sockaddr*>(&un), sizeof(un)) != 0 ||
            listen(fd_.Get(), 1) != 0) {
            std::fprintf(stderr, "portal-sim: cannot serve %s: %s\n", path_.c_str(),
                         std::strerror(errno));
            StopListening();
            return false;
        }
        return true;
    }
    void StopListening() override {
        if (!fd_.IsOpen())
            return;
        fd_.Reset();
        std::error_code ignored;
        // Removing the socket file is what makes clients find no pipe at all.
        std::filesystem::remove(path_, ignored);
    }
    std::unique_ptr<PipeConnection> Accept(int timeoutMs) override {
        if (!fd_.IsOpen()) {
            // Without a listening socket it still waits timeoutMs, so the caller's loop does not
            // spin.
            poll(nullptr, 0, timeoutMs);
            return nullptr;
        }
        pollfd entry{fd_.Get(), POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0)
            return nullptr;
        posix_layer::ScopedFd client(accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.IsOpen())
            return nullptr;
        return std::make_unique<SocketConnection>(std::move(client));
    }
    std::string Describe() const override { return path_.string(); }

  private:
    hv_machine::Machine machine_;
    std::filesystem::path path_;
    posix_layer::ScopedFd fd_;
};

}  // namespace

std::unique_ptr<PipeServer> MakePipeServer(const std::string& root, const std::string& user) {
    // The name comes from --user, else the session user of the machine description, else the Unix
    // user. An invalid description stops start-up. The chosen name must pass the Windows user-name
    // rules even on posix.
    std::string name = user;
    if (name.empty()) {
        const hv_machine::Machine machine(root);
        if (std::string error = hv_machine::SessionUserError(machine.Description());
            !error.empty()) {
            std::fprintf(stderr, "portal-sim: %s\n", error.c_str());
            return nullptr;
        }
        name = hv_machine::SessionUser(machine.Description());
    }
    if (name.empty())
        name = UnixUser();
    if (std::string fault = hv_machine::UserNameFault(name); !fault.empty()) {
        std::fprintf(stderr, "portal-sim: the user name \"%s\" is not one Windows accepts (%s)\n",
                     name.c_str(), fault.c_str());
        return nullptr;
    }
    return std::make_unique<SocketServer>(root, name);
}

}  // namespace portal_sim
