// The client end of a named pipe, as the portal transport needs it: one connection at a time,
// opened by the pipe's Windows name, written once, read in bounded chunks, closed. Every failure
// is reported as the Windows error number, the same on every layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows_errors.h"

namespace platform {

// The longest a request may take from the start of its write to the end of the wait for the reply.
// A portal that stalls longer is treated as gone (kErrorBrokenPipe), so the agent's only thread is
// never held indefinitely.
inline constexpr uint32_t kPipeExchangeBoundMs = 20000;

class IPipeClient {
  public:
    virtual ~IPipeClient() = default;

    // Connects to "\\.\pipe\<name>" for reading and writing, without sharing. 0 on success, else
    // 2 (no such pipe / no server), 5 (access denied, also when the server does not run as the
    // current user: nothing is ever written to such a server), 231 (all instances busy), or
    // another Windows error. A connection still open from before is closed first.
    virtual uint32_t Open(std::u16string_view pipeName) = 0;
    // WaitNamedPipeW: true when an instance of the pipe became available within the timeout.
    virtual bool WaitUntilAvailable(std::u16string_view pipeName, uint32_t timeoutMs) = 0;
    // Writes all bytes on the open connection: 0, or the Windows error (109 when the server has
    // gone or the exchange bound has passed).
    virtual uint32_t Write(std::string_view bytes) = 0;
    // One read of at most maxBytes into `into` (replaced): 0 with the bytes read; 234 with the
    // first maxBytes of a longer message (read again for the rest); or the Windows error, e.g.
    // 109 when the server closed without writing or the exchange bound has passed.
    virtual uint32_t Read(size_t maxBytes, std::string& into) = 0;
    // Closes the connection: true when one was open and closed cleanly.
    virtual bool Close() = 0;

    // From now until EndWaitBound, every wait of the calls above (a connect, the waits for a busy
    // pipe, each exchange's write and wait for the reply) ends by one deadline `boundMs` from
    // now, besides each exchange's own bound: the calls then fail as the same timeout would (a
    // busy wait returns false, an exchange 109). A pipe that does not wait (a test's) ignores it.
    virtual void BeginWaitBound(uint32_t /*boundMs*/) {}
    virtual void EndWaitBound() {}
};

// Bounds the waits of one timer event together: the probe's and every send's busy waits and
// exchanges share one deadline, so the event holds the agent's only thread for one bound.
class ScopedPipeWaitBound {
  public:
    ScopedPipeWaitBound(IPipeClient& pipe, uint32_t boundMs) : pipe_(pipe) {
        pipe_.BeginWaitBound(boundMs);
    }
    ~ScopedPipeWaitBound() { pipe_.EndWaitBound(); }
    ScopedPipeWaitBound(const ScopedPipeWaitBound&) = delete;
    ScopedPipeWaitBound& operator=(const ScopedPipeWaitBound&) = delete;

  private:
    IPipeClient& pipe_;
};

}  // namespace platform
