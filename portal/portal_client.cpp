// The portal transport: finding and opening the portal's pipe, and one framed request per
// connection, judged by the portal's status line.
#include "portal/portal_client.h"

#include <string>

#include "common/application_log.h"
#include "common/text.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/platform.h"
#include "platform/system.h"

namespace {

// GetUserNameW fills a buffer of this many characters, the terminator included.
constexpr size_t kLogonNameBufferLength = 260;
constexpr uint32_t kBusyWaitMs = 20000;
constexpr uint32_t kOpenFailureSleepMs = 5000;
constexpr size_t kReplyBufferBytes = 4096;
constexpr std::string_view kSuccessStatusLine = "HTTP/1.1 200 OK";

// The logon name as the pipe name uses it; empty when it cannot be read whole.
std::u16string LogonNameForPipe() {
    std::optional<std::u16string> name = platform::Get().system->LogonName();
    if (!name || name->size() >= kLogonNameBufferLength)
        return {};
    return *name;
}

std::string FrameRequest(const std::string& body) {
    return "POST /smb/notification HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool ContainsSuccessStatus(const std::string& reply) {
    std::string upper = reply;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper.find(kSuccessStatusLine) != std::string::npos;
}

// Reads the reply; a message longer than the buffer is read on until its last part, and only
// that read is judged. `reply` keeps the last bytes read, for the log.
int ReadAndJudgeReply(platform::IPipeClient& pipe, std::string& reply) {
    for (;;) {
        std::string chunk;
        uint32_t error = pipe.Read(kReplyBufferBytes, chunk);
        if (error == 0 || !chunk.empty())
            reply = chunk;
        if (error == platform::kErrorMoreData)
            continue;
        if (error != 0)
            return 0;
        return ContainsSuccessStatus(reply) ? 1 : 0;
    }
}

}  // namespace

PortalClient::PortalClient()
    : pipeName(u"\\\\.\\pipe\\" + LogonNameForPipe() + u".hvn.smb.7uF14r") {}

PortalClient::~PortalClient() {
    ClosePortalPipe();
}

int PortalClient::OpenPortalPipe() {
    platform::IPipeClient& pipe = *platform::Get().pipe;
    for (;;) {
        uint32_t error = pipe.Open(pipeName);
        if (error == 0) {
            pipeOpen = true;
            return 1;
        }
        if (error != platform::kErrorPipeBusy) {
            ApplicationLog::Write(u"Failed to open named pipe (" + pipeName + u"), error code = " +
                                  text::Decimal(error));
            platform::Get().clock->Sleep(kOpenFailureSleepMs);
            return 0;
        }
        if (!pipe.WaitUntilAvailable(pipeName, kBusyWaitMs)) {
            ApplicationLog::Write(u"All pipe instances are still busy after 20 seconds wait");
            return 0;
        }
    }
}

int PortalClient::ClosePortalPipe() {
    if (!pipeOpen)
        return -1;
    pipeOpen = false;
    return platform::Get().pipe->Close() ? 1 : 0;
}

int PortalClient::SendMessageToPortal(std::u16string json) {
    std::string request = FrameRequest(text::ToUtf8(json));
    std::string reply;
    int result = 0;
    if (OpenPortalPipe() == 1) {
        if (platform::Get().pipe->Write(request) == 0) {
            result = ReadAndJudgeReply(*platform::Get().pipe, reply);
        }
        ClosePortalPipe();
    }
    if (result == 0) {
        ApplicationLog::Write(u"SendMessageToPortal\nMessage = " + json + u"\nReturn Buffer = " +
                              text::FromUtf8(reply) + u"\n*****");
    }
    return result;
}
