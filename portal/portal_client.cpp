// The portal transport: finding and opening the portal's pipe, and one framed request per
// connection, judged by the portal's status line.
#include "portal/portal_client.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "common/application_log.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "portal/portal_reply.h"

namespace {

// GetUserNameW fills a buffer of this many characters, the terminator included.
constexpr size_t kLogonNameBufferLength = 260;
constexpr uint32_t kBusyWaitMs = 20000;
constexpr uint32_t kOpenFailureSleepMs = 5000;
constexpr size_t kReplyBufferBytes = 4096;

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

enum class Exchange {
    Acknowledged,
    Refused,          // the portal understood and rejected the message: logged, never re-sent
    ServerError,      // the portal failed to process it: its picture may be wrong, session over
    TransportFailed,  // no answer at all: the portal session is over
};

Exchange Judge(std::string_view reply) {
    if (portal_reply::IsAcknowledgement(reply))
        return Exchange::Acknowledged;
    return portal_reply::IsServerError(reply) ? Exchange::ServerError : Exchange::Refused;
}

// Reads the reply; a message longer than the buffer is read on until its last part, and only
// that read is judged. `reply` keeps the last bytes read, for the log.
Exchange ReadAndJudgeReply(platform::IPipeClient& pipe, std::string& reply) {
    for (;;) {
        std::string chunk;
        uint32_t error = pipe.Read(kReplyBufferBytes, chunk);
        if (error == 0 || !chunk.empty())
            reply = chunk;
        if (error == platform::kErrorMoreData)
            continue;
        if (error != 0)
            return Exchange::TransportFailed;
        return Judge(reply);
    }
}

}  // namespace

PortalClient::PortalClient(const AppReconciler* apps)
    : pipeName(u"\\\\.\\pipe\\" + LogonNameForPipe() + u".hvn.smb.7uF14r"), apps_(apps) {}

PortalClient::~PortalClient() {
    ClosePortalPipe();
}

// A busy pipe is waited for, and opened again when an instance frees up; all waits of one open
// together take at most the 20 s of one wait, since another client may take each freed instance.
int PortalClient::OpenPortalPipe() {
    platform::IPipeClient& pipe = *platform::Get().pipe;
    platform::IClock& clock = *platform::Get().clock;
    uint64_t busyDeadlineMs = 0;
    for (;;) {
        uint32_t error = pipe.Open(pipeName);
        if (error == 0) {
            pipeOpen = true;
            return 1;
        }
        if (error != platform::kErrorPipeBusy) {
            ApplicationLog::Write(u"Failed to open named pipe (" + pipeName + u"), error code = " +
                                  text::Decimal(error));
            clock.Sleep(kOpenFailureSleepMs);
            return 0;
        }
        uint64_t now = clock.NowMs();
        if (busyDeadlineMs == 0)
            busyDeadlineMs = now + kBusyWaitMs;
        uint32_t left = now < busyDeadlineMs ? static_cast<uint32_t>(busyDeadlineMs - now) : 0;
        if (left == 0 || !pipe.WaitUntilAvailable(pipeName, left)) {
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
    return SendBodyToPortal(text::ToUtf8(json));
}

int PortalClient::SendBodyToPortal(const std::string& body) {
    if (sendsHeld)
        return 0;
    std::string request = FrameRequest(body);
    std::string reply;
    Exchange outcome = Exchange::TransportFailed;
    if (OpenPortalPipe() == 1) {
        if (platform::Get().pipe->Write(request) == 0)
            outcome = ReadAndJudgeReply(*platform::Get().pipe, reply);
        ClosePortalPipe();
    }
    // Every message the agent sends changes the portal's picture, so one that the portal failed to
    // process is made good as a lost one is: by the next session's refresh and full report.
    if (outcome == Exchange::TransportFailed || outcome == Exchange::ServerError)
        EndPortalSessionAfterFailedSend();
    if (outcome != Exchange::Acknowledged) {
        ApplicationLog::Write(u"SendMessageToPortal\nMessage = " + text::FromUtf8(body) +
                              u"\nReturn Buffer = " + text::FromUtf8(reply) + u"\n*****");
    }
    return outcome == Exchange::Acknowledged ? 1 : 0;
}

void PortalClient::ProbePortal() {
    if (OpenPortalPipe() == 0) {
        EndPortalSession();
        return;
    }
    ClosePortalPipe();
    uint64_t now = platform::Get().clock->NowMs();
    if (portalSessionActive) {
        if (now - sessionBeganAtMs >= kLongestSessionRetryMs)
            sessionRetryMs = kFirstSessionRetryMs;
        return;
    }
    if (now >= nextSessionAtMs)
        BeginPortalSession();
}

void PortalClient::BeginPortalSession() {
    portalSessionActive = true;
    sessionBeganAtMs = platform::Get().clock->NowMs();
    sendsHeld = false;
    RefreshPortal();
}

void PortalClient::EndPortalSession() {
    portalSessionActive = false;
    sendsHeld = true;
}

// A portal that answers the probe but drops every session, or fails one document in each, gets
// new sessions at growing intervals: one failed exchange and one full report per attempt, not
// one per tick.
void PortalClient::EndPortalSessionAfterFailedSend() {
    if (portalSessionActive) {
        nextSessionAtMs = platform::Get().clock->NowMs() + sessionRetryMs;
        sessionRetryMs = std::min(sessionRetryMs * 2, kLongestSessionRetryMs);
    }
    EndPortalSession();
}
