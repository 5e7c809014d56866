// portal-sim: a stand-in for the portal. Serves the portal's pipe, answers each request of the
// agent, keeps the portal's picture of drives, apps and notifications, and can be told to
// misbehave (README.md).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "live_picture.h"
#include "pipe_server.h"
#include "portal_picture.h"
#include "web_page.h"

namespace {

namespace fs = std::filesystem;
using portal_sim::LivePicture;
using portal_sim::PipeConnection;
using portal_sim::PortalPicture;

// Set only by RequestStop; a signal handler may write a volatile sig_atomic_t. ReadRequest, Stall
// and the main loop check it on each poll, so SIGINT or SIGTERM ends them within about one
// kPollMs.
volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

// Bounds every wait on the pipe (Receive, Accept, the sleeps while refusing or failing to listen),
// so changes of mode and stop requests are noticed within about 100 ms.
constexpr int kPollMs = 100;
// A client that stops sending in the middle of a request is dropped after this long.
constexpr auto kRequestIdleLimit = std::chrono::seconds(5);

struct Options {
    std::string root;
    std::string user;
    std::string statePath;
    std::string controlPath;
    std::string mode = "ok";
    std::string http;
    bool httpBeyondLoopback = false;
    bool machinePanel = false;
    bool raw = false;
    bool quiet = false;
};

void PrintUsage() {
    std::fputs(
        "usage: portal-sim [--root DIR] [--user NAME] [--state FILE] [--control FILE]\n"
        "                  [--reply ok|500|close|stall|refuse] [--raw] [--quiet]\n"
        "                  [--http 127.0.0.1:PORT [--http-beyond-loopback] [--machine-panel]]\n",
        stderr);
}

// HV_MACHINE_ROOT is read first, so --root overrides it. A repeated flag keeps its last value. An
// unknown flag, or a value flag given last with nothing after it, makes the whole parse fail.
bool ParseArguments(int argc, char** argv, Options& options) {
    if (const char* root = std::getenv("HV_MACHINE_ROOT"))
        options.root = root;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as the flag's value; false when the flag is the last
        // argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        bool ok = true;
        if (arg == "--root") {
            ok = value(options.root);
        } else if (arg == "--user") {
            ok = value(options.user);
        } else if (arg == "--state") {
            ok = value(options.statePath);
        } else if (arg == "--control") {
            ok = value(options.controlPath);
        } else if (arg == "--reply") {
            ok = value(options.mode);
        } else if (arg == "--http") {
            ok = value(options.http);
        } else if (arg == "--http-beyond-loopback") {
            options.httpBeyondLoopback = true;
        } else if (arg == "--machine-panel") {
            options.machinePanel = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

// Does nothing without --state. The JSON goes to "<state>.tmp" first and is then renamed over the
// target, so a reader never sees a half-written file. If the rename fails, the target is removed
// and the rename is tried once more.
void WriteState(const Options& options, const LivePicture& live) {
    if (options.statePath.empty())
        return;
    fs::path target(options.statePath);
    fs::path temp = target;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << live.State().dump(2) << "\n";
    }
    std::error_code error;
    fs::rename(temp, target, error);
    if (error) {
        fs::remove(target, error);
        fs::rename(temp, target, error);
    }
}

void Print(const Options& options, const std::string& line) {
    if (options.quiet)
        return;
    std::printf("portal-sim: %s\n", line.c_str());
    std::fflush(stdout);
}

// Reads one request; `closed` tells whether the client ended the connection.
std::string ReadRequest(PipeConnection& connection, bool& closed) {
    // Collects bytes until one of these happens: ParseRequest finds a complete request, the client
    // closes, a stop is requested, or five seconds pass with no new bytes. The idle clock restarts
    // only when bytes arrive. For example, headers followed by six seconds of silence return only
    // the headers.
    std::string raw;
    auto idleSince = std::chrono::steady_clock::now();
    closed = false;
    while (!stopRequested) {
        size_t before = raw.size();
        if (!connection.Receive(raw, kPollMs)) {
            closed = true;
            break;
        }
        // The whole buffer is parsed again each round, since the blank line and the body may
        // arrive in separate pieces.
        if (portal_sim::ParseRequest(raw).complete)
            break;
        auto now = std::chrono::steady_clock::now();
        if (raw.size() != before)
            idleSince = now;
        if (now - idleSince > kRequestIdleLimit)
            break;
    }
    return raw;
}

// Probes are counted, not printed: each printed line tells how many came so far.
std::string ProbeCount(const LivePicture& live) {
    return "  [probes: " + std::to_string(live.Probes()) + "]";
}

// Holds the connection without answering while the mode stays "stall"; false when the client
// gave up first.
bool Stall(PipeConnection& connection, const Options& options, const LivePicture& live,
           std::string& mode) {
    // Bytes that arrive during the stall are read into here only to notice a close; they are
    // dropped.
    std::string ignored;
    if (mode == "stall")
        Print(options, "stalling: holding the request without answering" + ProbeCount(live));
    while (mode == "stall" && !stopRequested) {
        if (!connection.Receive(ignored, kPollMs))
            return false;
        // The mode is read again on each poll, so a control that changes it releases the held
        // request.
        mode = live.Mode();
    }
    return true;
}

std::string StatusLine(int status) {
    switch (status) {
        case 200:
            return "HTTP/1.1 200 OK";
        case 400:
            return "HTTP/1.1 400 Bad Request";
        default:
            return "HTTP/1.1 500 Internal Server Error";
    }
}

void Serve(PipeConnection& connection, const Options& options, LivePicture& live) {
    bool closed = false;
    std::string raw = ReadRequest(connection, closed);
    // Nothing arrived before a close, the idle limit or a stop: this counts as a probe, not a
    // message.
    if (raw.empty()) {
        live.Update([](PortalPicture& picture) { picture.CountProbe(); });
        WriteState(options, live);
        return;
    }
    if (options.raw)
        Print(options, "request:\n" + raw);
    std::string mode = live.Mode();
    if (mode == "stall" && !Stall(connection, options, live, mode)) {
        // A request abandoned while stalled is logged with status 0 and is not applied to the
        // picture.
        live.Update([&](PortalPicture& picture) {
            return picture.Receive(portal_sim::ParseRequest(raw), false, 0);
        });
        Print(options, "stalled until the client gave up" + ProbeCount(live));
        WriteState(options, live);
        return;
    }
    portal_sim::Request request = portal_sim::ParseRequest(raw);
    // "500" gives 500 and "close" gives 0, which means no answer is sent; any other mode gives
    // 200. Only status 200 lets Receive change the devices, apps and notifications.
    int status = mode == "500" ? 500 : mode == "close" ? 0 : 200;
    portal_sim::Applied applied = live.Update(
        [&](PortalPicture& picture) { return picture.Receive(request, status == 200, status); });
    // An invalid request turns only a 200 into a 400; in "500" mode it stays 500.
    if (!applied.valid && status == 200)
        status = 400;
    if (status != 0) {
        // The reply has no body. The connection ends when main drops it after Serve returns.
        connection.Send(StatusLine(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    Print(options,
          applied.summary +
              (status == 0 ? " -> closed without answer" : " -> " + std::to_string(status)) +
              ProbeCount(live));
    WriteState(options, live);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Exits with 2 on bad usage. The machine panel needs both --http and a root, because it edits
    // <root>/machine.json.
    if (!ParseArguments(argc, argv, options) || !portal_sim::KnownMode(options.mode) ||
        (options.machinePanel && (options.http.empty() || options.root.empty()))) {
        PrintUsage();
        return 2;
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);

    LivePicture live(options.mode, options.controlPath);
    std::unique_ptr<portal_sim::WebPage> page;
    if (!options.http.empty()) {
        std::string machineFile;
        if (options.machinePanel)
            machineFile = (fs::path(options.root) / "machine.json").string();
        page =
            portal_sim::StartWebPage(options.http, options.httpBeyondLoopback, live, machineFile);
        if (!page)
            return 1;
        Print(options, "page " + page->Address());
    }
    auto server = portal_sim::MakePipeServer(options.root, options.user);
    if (!server)
        return 2;
    // Written once at start, so the state file exists before the first client.
    WriteState(options, live);
    Print(options, "serving " + server->Describe());
    bool listening = false;
    while (!stopRequested) {
        // "refuse" removes the pipe entirely and then just polls the mode. The message is printed
        // only when a listening pipe is taken away.
        if (live.Mode() == "refuse") {
            if (listening)
                Print(options, "refusing: the pipe is gone");
            server->StopListening();
            listening = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        if (!listening) {
            // Listening is retried every kPollMs until it succeeds, e.g. after leaving "refuse".
            listening = server->Listen();
            if (!listening) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
                continue;
            }
        }
        // Clients are served one at a time on this thread; the next Accept waits until Serve
        // returns.
        auto connection = server->Accept(kPollMs);
        if (connection)
            Serve(*connection, options, live);
    }
    server->StopListening();
    page.reset();
    return 0;
}
