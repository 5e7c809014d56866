// portal-sim: the server end of the portal's pipe, one connection at a time. A Unix socket in the
// machine root on posix, a named pipe with one instance on Windows (so a second client waits as
// a busy pipe while one is served).
#pragma once

#include <memory>
#include <string>

namespace portal_sim {

class PipeConnection {
  public:
    virtual ~PipeConnection() = default;
    // Appends what arrives within timeoutMs: false when the client has closed its end (or the
    // connection failed), true otherwise (also when nothing came in time).
    virtual bool Receive(std::string& into, int timeoutMs) = 0;
    virtual bool Send(const std::string& bytes) = 0;
};

class PipeServer {
  public:
    virtual ~PipeServer() = default;
    // Starts serving the pipe; false with a message on stderr when it cannot.
    virtual bool Listen() = 0;
    // Stops serving: clients find no pipe until Listen is called again.
    virtual void StopListening() = 0;
    // The next client within timeoutMs, or nullptr.
    virtual std::unique_ptr<PipeConnection> Accept(int timeoutMs) = 0;
    // Where the pipe is, for the start-up line.
    virtual std::string Describe() const = 0;
};

// `root` and `user` as given on the command line or by the environment (root is unused on
// Windows; an empty user means the current user). Null, with the reason on stderr, when the
// user name is not one Windows accepts.
std::unique_ptr<PipeServer> MakePipeServer(const std::string& root, const std::string& user);

}  // namespace portal_sim
