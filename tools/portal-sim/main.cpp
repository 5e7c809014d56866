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

#include "pipe_server.h"
#include "portal_picture.h"

namespace {

namespace fs = std::filesystem;
using portal_sim::PipeConnection;
using portal_sim::PortalPicture;

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

constexpr int kPollMs = 100;
// A client that stops sending in the middle of a request is dropped after this long.
constexpr auto kRequestIdleLimit = std::chrono::seconds(5);

struct Options {
    std::string root;
    std::string user;
    std::string statePath;
    std::string controlPath;
    std::string mode = "ok";
    bool raw = false;
    bool quiet = false;
};

void PrintUsage() {
    std::fputs(
        "usage: portal-sim [--root DIR] [--user NAME] [--state FILE] [--control FILE]\n"
        "                  [--reply ok|500|close|stall|refuse] [--raw] [--quiet]\n",
        stderr);
}

bool ParseArguments(int argc, char** argv, Options& options) {
    if (const char* root = std::getenv("HV_MACHINE_ROOT"))
        options.root = root;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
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

bool KnownMode(const std::string& mode) {
    return mode == "ok" || mode == "500" || mode == "close" || mode == "stall" || mode == "refuse";
}

// The behaviour now: the first word of the control file when it names one, else --reply.
std::string CurrentMode(const Options& options) {
    if (options.controlPath.empty())
        return options.mode;
    std::ifstream control(options.controlPath);
    std::string word;
    if (control >> word && KnownMode(word))
        return word;
    return options.mode;
}

void WriteState(const Options& options, const PortalPicture& picture) {
    if (options.statePath.empty())
        return;
    fs::path target(options.statePath);
    fs::path temp = target;
    temp += ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << picture.State().dump(2) << "\n";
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
    std::string raw;
    auto idleSince = std::chrono::steady_clock::now();
    closed = false;
    while (!stopRequested) {
        size_t before = raw.size();
        if (!connection.Receive(raw, kPollMs)) {
            closed = true;
            break;
        }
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

// Holds the connection without answering while the mode stays "stall"; false when the client
// gave up first.
bool Stall(PipeConnection& connection, const Options& options, std::string& mode) {
    std::string ignored;
    if (mode == "stall")
        Print(options, "stalling: holding the request without answering");
    while (mode == "stall" && !stopRequested) {
        if (!connection.Receive(ignored, kPollMs))
            return false;
        mode = CurrentMode(options);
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

void Serve(PipeConnection& connection, const Options& options, PortalPicture& picture) {
    bool closed = false;
    std::string raw = ReadRequest(connection, closed);
    if (raw.empty()) {
        picture.CountProbe();
        Print(options, "probe");
        WriteState(options, picture);
        return;
    }
    if (options.raw)
        Print(options, "request:\n" + raw);
    std::string mode = CurrentMode(options);
    if (mode == "stall" && !Stall(connection, options, mode)) {
        Print(options, "stalled until the client gave up");
        picture.Receive(portal_sim::ParseRequest(raw), false, 0);
        WriteState(options, picture);
        return;
    }
    portal_sim::Request request = portal_sim::ParseRequest(raw);
    int status = mode == "500" ? 500 : mode == "close" ? 0 : 200;
    portal_sim::Applied applied = picture.Receive(request, status == 200, status);
    if (!applied.valid && status == 200)
        status = 400;
    if (status != 0) {
        connection.Send(StatusLine(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    Print(options, applied.summary + (status == 0 ? " -> closed without answer"
                                                  : " -> " + std::to_string(status)));
    WriteState(options, picture);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArguments(argc, argv, options) || !KnownMode(options.mode)) {
        PrintUsage();
        return 2;
    }
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);

    auto server = portal_sim::MakePipeServer(options.root, options.user);
    PortalPicture picture;
    WriteState(options, picture);
    Print(options, "serving " + server->Describe());
    bool listening = false;
    while (!stopRequested) {
        if (CurrentMode(options) == "refuse") {
            if (listening)
                Print(options, "refusing: the pipe is gone");
            server->StopListening();
            listening = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            continue;
        }
        if (!listening) {
            listening = server->Listen();
            if (!listening) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
                continue;
            }
        }
        auto connection = server->Accept(kPollMs);
        if (connection)
            Serve(*connection, options, picture);
    }
    server->StopListening();
    return 0;
}
