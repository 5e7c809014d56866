// Test support: a scripted platform::IPipeClient standing in for the portal. Each connection
// answers from a script (open result, write result, reads); the requests written are kept.
// With a FakeClock attached, waits for a busy pipe take their time in virtual time.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pipe.h"
#include "support/fake_clock.h"

namespace test_support {

class FakePipe : public platform::IPipeClient {
  public:
    struct ReadStep {
        uint32_t error = 0;
        std::string bytes;
    };
    // What one connection does. The default acknowledges every request.
    struct Exchange {
        uint32_t writeError = 0;
        std::vector<ReadStep> reads{{0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}};
    };

    explicit FakePipe(FakeClock* clock = nullptr) : clock_(clock) {}

    // Results of the next Open calls; when empty, Open succeeds.
    std::deque<uint32_t> openResults;
    // Results of the next waits for a busy pipe; when empty, the wait succeeds at once.
    std::deque<bool> waitResults;
    // Scripts of the next successful connections; when empty, the default exchange.
    std::deque<Exchange> exchanges;

    // What was asked.
    std::vector<std::u16string> openedNames;
    std::vector<std::pair<std::u16string, uint32_t>> waits;
    std::vector<std::string> requests;
    std::vector<size_t> readSizes;
    int closes = 0;
    bool open = false;

    uint32_t Open(std::u16string_view pipeName) override {
        openedNames.emplace_back(pipeName);
        uint32_t result = 0;
        if (!openResults.empty()) {
            result = openResults.front();
            openResults.pop_front();
        }
        if (result != 0)
            return result;
        open = true;
        current_ = Exchange{};
        if (!exchanges.empty()) {
            current_ = exchanges.front();
            exchanges.pop_front();
        }
        return 0;
    }
    bool WaitUntilAvailable(std::u16string_view pipeName, uint32_t timeoutMs) override {
        waits.emplace_back(pipeName, timeoutMs);
        bool result = true;
        if (!waitResults.empty()) {
            result = waitResults.front();
            waitResults.pop_front();
        }
        if (clock_ != nullptr)
            clock_->Advance(result ? timeoutMs / 2 : timeoutMs);
        return result;
    }
    uint32_t Write(std::string_view bytes) override {
        requests.emplace_back(bytes);
        return current_.writeError;
    }
    uint32_t Read(size_t maxBytes, std::string& into) override {
        readSizes.push_back(maxBytes);
        if (current_.reads.empty()) {
            into.clear();
            return platform::kErrorBrokenPipe;
        }
        ReadStep next = current_.reads.front();
        current_.reads.erase(current_.reads.begin());
        into = next.bytes.substr(0, maxBytes);
        return next.error;
    }
    bool Close() override {
        ++closes;
        bool wasOpen = open;
        open = false;
        return wasOpen;
    }

    // The body of each request written (what follows the blank line).
    std::vector<std::string> Bodies() const {
        std::vector<std::string> bodies;
        for (const std::string& request : requests)
            bodies.push_back(BodyOf(request));
        return bodies;
    }
    static std::string BodyOf(const std::string& request) {
        size_t end = request.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : request.substr(end + 4);
    }
    // The kind of a portal message ("device.post"), read from its envelope.
    static std::string KindOf(const std::string& body) {
        return Between(body, "\"type\": \"com.hvn.portal.", "\"");
    }
    static std::string Between(const std::string& text, std::string_view open,
                               std::string_view close) {
        size_t start = text.find(open);
        if (start == std::string::npos)
            return {};
        start += open.size();
        return text.substr(start, text.find(close, start) - start);
    }

  private:
    FakeClock* clock_;
    Exchange current_;
};

}  // namespace test_support
