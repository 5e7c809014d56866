// The pipe transport: finding the portal's pipe, framing one request per connection and judging
// the reply. Waits and sleeps run in virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pipe.h"
#include "portal/portal_client.h"
#include "portal/portal_reply.h"
#include "support/fake_portal_platform.h"

namespace {

using test_support::FakePipe;

// The pipe name expected under the fake platform's default logon name.
constexpr std::string_view kPipeName = "\\\\.\\pipe\\jdoe.hvn.smb.7uF14r";

class PortalTransportTest : public ::testing::Test {
  protected:
    test_support::FakePortalPlatform platform;
};

TEST_F(PortalTransportTest, PipeNameCarriesTheLogonName) {
    PortalClient client;
    EXPECT_EQ(text::ToUtf8(client.pipeName), kPipeName);
}

struct LogonNameCase {
    std::optional<std::u16string> logonName;
    std::u16string expectedUserPart;
};

class PipeNameUserPart : public PortalTransportTest,
                         public ::testing::WithParamInterface<LogonNameCase> {};

// A 259-character logon name is used whole; one of 260 characters, or none at all, leaves the user
// part empty.
TEST_P(PipeNameUserPart, IsEmptyWhenTheNameCannotBeReadWhole) {
    platform.system.logonName = GetParam().logonName;
    PortalClient client;
    EXPECT_EQ(client.pipeName, u"\\\\.\\pipe\\" + GetParam().expectedUserPart + u".hvn.smb.7uF14r");
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeNameUserPart,
                         ::testing::Values(LogonNameCase{std::nullopt, u""},
                                           LogonNameCase{std::u16string(259, u'x'),
                                                         std::u16string(259, u'x')},
                                           LogonNameCase{std::u16string(260, u'x'), u""}));

// One send is one connection: an exact request with an 8-byte body, one read of up to 4096 bytes,
// a single close, and nothing logged on success.
TEST_F(PortalTransportTest, RequestIsFramedExactly) {
    PortalClient client;
    EXPECT_EQ(client.SendMessageToPortal(u"{\"a\": 1}"), 1);

    ASSERT_EQ(platform.pipe.requests.size(), 1u);
    EXPECT_EQ(platform.pipe.requests[0],
              "POST /smb/notification HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
              "Content-Type: application/json\r\nContent-Length: 8\r\n\r\n{\"a\": 1}");
    EXPECT_EQ(platform.pipe.readSizes, std::vector<size_t>{4096});
    EXPECT_EQ(platform.pipe.closes, 1);
    EXPECT_FALSE(platform.pipe.open);
    EXPECT_FALSE(client.pipeOpen);
    EXPECT_EQ(platform.Log(), "");
}

TEST_F(PortalTransportTest, ContentLengthCountsUtf8Bytes) {
    PortalClient client;
    client.SendMessageToPortal(u"\"Donn\u00e9es \u2713\"");  // 11 characters, 14 bytes

    EXPECT_NE(platform.pipe.requests[0].find("Content-Length: 14\r\n\r\n\"Donn\xc3\xa9"
                                             "es \xe2\x9c\x93\""),
              std::string::npos);
}

// An empty document still announces its length, and the request ends at the blank line.
TEST_F(PortalTransportTest, EmptyDocumentAnnouncesZeroAndEndsWithTheBlankLine) {
    PortalClient client;
    client.SendMessageToPortal(u"");

    const std::string& request = platform.pipe.requests[0];
    EXPECT_TRUE(request.ends_with("Content-Length: 0\r\n\r\n")) << request;
}

struct ReplyCase {
    std::string name;
    FakePipe::Exchange exchange;
    int expected;
    std::string loggedReply;  // the reply text in the failure block
};

class Replies : public PortalTransportTest, public ::testing::WithParamInterface<ReplyCase> {};

// Whatever the reply, the pipe is closed once; a failure logs the message and the text of the last
// read.
TEST_P(Replies, AreJudgedByTheStatusLineOfTheLastRead) {
    platform.pipe.exchanges.push_back(GetParam().exchange);
    PortalClient client;

    int result = client.SendMessageToPortal(u"{}");

    EXPECT_EQ(result, GetParam().expected);
    EXPECT_EQ(platform.pipe.closes, 1);
    std::string log = platform.Log();
    if (result == 1) {
        EXPECT_EQ(log, "");
        return;
    }
    EXPECT_NE(log.find("> SendMessageToPortal\r\nMessage = {}\r\nReturn Buffer = " +
                       GetParam().loggedReply + "\r\n*****\r\n"),
              std::string::npos)
        << log;
}

// Builds one scripted exchange; a writeError of 0 lets the write succeed.
FakePipe::Exchange Reads(std::vector<FakePipe::ReadStep> reads, uint32_t writeError = 0) {
    FakePipe::Exchange exchange;
    exchange.reads = std::move(reads);
    exchange.writeError = writeError;
    return exchange;
}

// The success status matches without regard to case and may follow other text. A more-data read
// makes the client read again, and only the final read is judged, so a 200 seen only in the first
// part fails and the logged reply is the final part. No reads at all counts as no answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    ::testing::Values(
        ReplyCase{"Ok", Reads({{0, "HTTP/1.1 200 OK\r\n\r\n"}}), 1, ""},
        ReplyCase{"LowerCase", Reads({{0, "http/1.1 200 ok\r\n\r\n"}}), 1, ""},
        ReplyCase{"AfterOtherText", Reads({{0, "hello HTTP/1.1 200 OK"}}), 1, ""},
        ReplyCase{"ServerError", Reads({{0, "HTTP/1.1 500 Internal Server Error"}}), 0,
                  "HTTP/1.1 500 Internal Server Error"},
        ReplyCase{"EmptyRead", Reads({{0, ""}}), 0, ""},
        ReplyCase{"ClosedWithoutAnswer", Reads({{platform::kErrorBrokenPipe, ""}}), 0, ""},
        ReplyCase{"NoAnswerWithinTheBound", Reads({}), 0, ""},
        ReplyCase{"MoreDataThenStatus",
                  Reads({{platform::kErrorMoreData, "xxxx"}, {0, "HTTP/1.1 200 OK"}}), 1, ""},
        ReplyCase{"StatusOnlyInTheFirstPart",
                  Reads({{platform::kErrorMoreData, "HTTP/1.1 200 OK"}, {0, "tail"}}), 0, "tail"},
        ReplyCase{"MoreDataThenBrokenPipe",
                  Reads({{platform::kErrorMoreData, "part"}, {platform::kErrorBrokenPipe, ""}}), 0,
                  "part"},
        ReplyCase{"WriteFails", Reads({{0, "HTTP/1.1 200 OK"}}, platform::kErrorBrokenPipe), 0,
                  ""}),
    [](const auto& test) { return test.param.name; });

// A failed write ends the exchange before any read is made.
TEST_F(PortalTransportTest, WriteFailureReadsNothing) {
    platform.pipe.exchanges.push_back(Reads({{0, "HTTP/1.1 200 OK"}}, platform::kErrorBrokenPipe));
    PortalClient client;
    client.SendMessageToPortal(u"{}");
    EXPECT_TRUE(platform.pipe.readSizes.empty());
}

// Open error 2 is logged with the pipe name and followed by a single 5000 ms sleep; closing a pipe
// that never opened returns -1.
TEST_F(PortalTransportTest, PortalAbsentLogsTheOpenFailureAndSleepsFiveSeconds) {
    platform.pipe.openResults = {2};
    PortalClient client;

    EXPECT_EQ(client.OpenPortalPipe(), 0);

    EXPECT_EQ(platform.clock.Sleeps(), std::vector<uint32_t>{5000});
    EXPECT_NE(platform.Log().find(std::string("> Failed to open named pipe (") +
                                  std::string(kPipeName) + "), error code = 2\r\n"),
              std::string::npos);
    EXPECT_FALSE(client.pipeOpen);
    EXPECT_EQ(client.ClosePortalPipe(), -1);
}

// A send whose open fails logs both the open failure and the send block with an empty reply,
// writes nothing, and still sleeps 5000 ms.
TEST_F(PortalTransportTest, SendToAnAbsentPortalLogsBothBlocks) {
    platform.pipe.openResults = {5};
    PortalClient client;

    EXPECT_EQ(client.SendMessageToPortal(u"{}"), 0);

    std::string log = platform.Log();
    EXPECT_NE(log.find("error code = 5\r\n"), std::string::npos);
    EXPECT_NE(log.find("> SendMessageToPortal\r\nMessage = {}\r\nReturn Buffer = \r\n*****\r\n"),
              std::string::npos);
    EXPECT_TRUE(platform.pipe.requests.empty());
    EXPECT_EQ(platform.clock.TotalSleptMs(), 5000u);
}

// Each busy answer leads to a wait bounded at 20000 ms and another open: two busy answers give two
// waits and three opens, with no sleep.
TEST_F(PortalTransportTest, BusyPipeIsWaitedForAsOftenAsItStaysBusy) {
    platform.pipe.openResults = {platform::kErrorPipeBusy, platform::kErrorPipeBusy, 0};
    PortalClient client;

    EXPECT_EQ(client.OpenPortalPipe(), 1);

    ASSERT_EQ(platform.pipe.waits.size(), 2u);
    EXPECT_EQ(platform.pipe.waits[0].second, 20000u);
    EXPECT_EQ(platform.pipe.openedNames.size(), 3u);
    EXPECT_TRUE(platform.clock.Sleeps().empty());
    EXPECT_TRUE(client.pipeOpen);
    EXPECT_EQ(client.ClosePortalPipe(), 1);
    EXPECT_FALSE(client.pipeOpen);
}

// When the wait itself fails, the virtual clock shows the full 20000 ms passed, the failure is
// logged and no extra sleep follows.
TEST_F(PortalTransportTest, BusyPipeThatStaysBusyTwentySecondsFailsWithoutSleeping) {
    platform.pipe.openResults = {platform::kErrorPipeBusy};
    platform.pipe.waitResults = {false};
    PortalClient client;
    uint64_t start = platform.clock.NowMs();

    EXPECT_EQ(client.OpenPortalPipe(), 0);

    EXPECT_EQ(platform.clock.NowMs() - start, 20000u);
    EXPECT_TRUE(platform.clock.Sleeps().empty());
    EXPECT_NE(platform.Log().find("> All pipe instances are still busy after 20 seconds wait\r\n"),
              std::string::npos);
}

}  // namespace

namespace {

// A reply text and whether IsServerError should call it a server error.
struct StatusCase {
    std::string_view reply;
    bool serverError;
};

class ServerErrorStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ServerErrorStatus, IsReadFromTheStatusLineOnly) {
    EXPECT_EQ(portal_reply::IsServerError(GetParam().reply), GetParam().serverError)
        << GetParam().reply;
}

// Only a three-digit 5xx code in a status line at the very start counts, in either letter case; a
// four- or two-digit code, other statuses, text before the status line or an empty reply do not.
// This is stricter than the success check, which accepts text before the status.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerErrorStatus,
    ::testing::Values(
        StatusCase{"HTTP/1.1 500 Internal Server Error\r\n\r\n", true},
        StatusCase{"http/1.0 503 Service Unavailable", true}, StatusCase{"HTTP/1.1 599", true},
        StatusCase{"HTTP/1.1 404 Not Found\r\n\r\n", false},
        StatusCase{"HTTP/1.1 400 Bad Request", false}, StatusCase{"HTTP/1.1 200 OK", false},
        StatusCase{"HTTP/1.1 5000 Odd", false}, StatusCase{"HTTP/1.1 50", false},
        StatusCase{"hello HTTP/1.1 500 Internal Server Error", false}, StatusCase{"", false}));

}  // namespace
