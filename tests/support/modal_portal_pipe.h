// Test support: a portal whose behaviour is a mode, as portal-sim's fault switches set it, with
// time spent in virtual time: an absent portal fails the open, a busy one lets the wait run out,
// a stalling one holds the exchange for its whole bound. Every request written is kept, unless a
// portal built on this one does something else with it (the hooks below).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/pipe.h"
#include "tests/support/fake_clock.h"

namespace test_support {

enum class PortalMode {
    Answering,     // 200 to every request
    Absent,        // no server: the open fails with 2
    Busy,          // every instance taken for longer than the wait
    Refusing,      // answers 400: the portal understood and rejects the message
    ServerError,   // answers 500: the portal failed to process the message
    Closing,       // accepts and closes without answering
    Stalling,      // accepts and never answers
    WriteFailing,  // the write breaks
};

class ModalPortalPipe : public platform::IPipeClient {
  public:
    explicit ModalPortalPipe(FakeClock& clock) : clock_(clock) {}

    PortalMode mode = PortalMode::Answering;
    // The next this many connections answer whatever the mode: a probe that finds the portal,
    // followed by sends that do not.
    int healthyConnections = 0;

    struct Written {
        std::string request;
        uint64_t atMs;
    };
    std::vector<Written> written;
    int opens = 0;

    uint32_t Open(std::u16string_view) override {
        ++opens;
        connectionMode_ = mode;
        if (healthyConnections > 0) {
            --healthyConnections;
            connectionMode_ = PortalMode::Answering;
        }
        Opened(connectionMode_);
        if (connectionMode_ == PortalMode::Absent)
            return 2;
        if (connectionMode_ == PortalMode::Busy)
            return platform::kErrorPipeBusy;
        return 0;
    }
    bool WaitUntilAvailable(std::u16string_view, uint32_t timeoutMs) override {
        clock_.Advance(timeoutMs);
        return false;
    }
    uint32_t Write(std::string_view bytes) override {
        request_.assign(bytes);
        Sent(bytes);
        return connectionMode_ == PortalMode::WriteFailing ? platform::kErrorBrokenPipe : 0;
    }
    uint32_t Read(size_t, std::string& into) override {
        into.clear();
        switch (connectionMode_) {
            case PortalMode::Refusing:
                Refused();
                into = StatusReply(400);
                return 0;
            case PortalMode::ServerError:
                into = StatusReply(500);
                return 0;
            case PortalMode::Stalling:
                clock_.Advance(platform::kPipeExchangeBoundMs);
                return platform::kErrorBrokenPipe;
            case PortalMode::Closing:
                return platform::kErrorBrokenPipe;
            default: {
                int status = StatusFor(request_);
                if (status == 200)
                    Answered();
                into = StatusReply(status);
                return 0;
            }
        }
    }
    bool Close() override { return true; }

    // The kind of each request written ("device.refresh", "app.post" ...), in order.
    std::vector<std::string> Kinds() const {
        std::vector<std::string> kinds;
        for (const Written& entry : written)
            kinds.push_back(KindOf(entry.request));
        return kinds;
    }
    static std::string KindOf(std::string_view request) {
        constexpr std::string_view kOpen = "\"type\": \"com.hvn.portal.";
        size_t start = request.find(kOpen);
        if (start == std::string_view::npos)
            return {};
        start += kOpen.size();
        return std::string(request.substr(start, request.find('"', start) - start));
    }

  protected:
    static std::string StatusReply(int status) {
        const char* reason = status == 200   ? "OK"
                             : status == 400 ? "Bad Request"
                             : status == 404 ? "Not Found"
                                             : "Internal Server Error";
        return "HTTP/1.1 " + std::to_string(status) + " " + reason +
               "\r\nContent-Length: 0\r\n\r\n";
    }

    // What a portal built on this one adds: a connection opened in `connectionMode`, a request
    // written, a request refused with 400, the status an answering portal gives a request (the
    // request is applied when it is 200), a request answered with 200.
    virtual void Opened(PortalMode /*connectionMode*/) {}
    virtual void Sent(std::string_view request) {
        written.push_back({std::string(request), clock_.NowMs()});
    }
    virtual void Refused() {}
    virtual int StatusFor(const std::string& /*request*/) { return 200; }
    virtual void Answered() {}

  private:
    FakeClock& clock_;
    PortalMode connectionMode_ = PortalMode::Answering;
    std::string request_;
};

}  // namespace test_support
