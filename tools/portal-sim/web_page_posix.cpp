// portal-sim's page on posix, served by cpp-httplib on a thread of its own: GET / is the page,
// GET /events the server-sent event stream of the picture, POST /mode a fault switch and
// POST /machine a control of the machine panel.
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "machine_panel.h"
#include "web_page.h"

namespace portal_sim {

extern const char* const kPageHtml;

namespace {

using nlohmann::json;

constexpr size_t kTimelineLength = 200;
// An event stream looks for a change at least this often (machine.json may change by hand) and
// sends a comment line when there is none, so a closed browser is noticed.
constexpr auto kStreamTick = std::chrono::milliseconds(1000);

bool IsLoopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

class HttpPage : public WebPage {
  public:
    HttpPage(LivePicture& live, const std::string& machineFile) : live_(live) {
        if (!machineFile.empty())
            panel_ = std::make_unique<MachinePanel>(machineFile);
        Route();
    }
    ~HttpPage() override {
        stopping_ = true;
        live_.NoteChange();
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    bool Start(const std::string& host, int port) {
        if (port == 0)
            port = server_.bind_to_any_port(host);
        else if (!server_.bind_to_port(host, port))
            port = -1;
        if (port <= 0)
            return false;
        address_ = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                   ":" + std::to_string(port) + "/";
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return true;
    }
    std::string Address() const override { return address_; }

  private:
    // Everything the page shows, as one JSON text (one line: it is sent as one event).
    std::string Snapshot() {
        json state = live_.State();
        json view = {{"devices", state["devices"]},
                     {"apps", state["apps"]},
                     {"notifications", state["notifications"]},
                     {"probes", state["probes"]},
                     {"invalid", state["invalid"]},
                     {"messageCount", state["messages"].size()},
                     {"timeline", live_.Timeline(kTimelineLength)},
                     {"mode", live_.Mode()}};
        if (panel_) {
            try {
                view["machine"] = panel_->View();
            } catch (const json::exception& error) {
                view["machine"] = {{"problem", error.what()}};
            }
        }
        return view.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    void Route() {
        server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(kPageHtml, "text/html; charset=utf-8");
        });
        server_.Get("/state", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(Snapshot(), "application/json");
        });
        server_.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-cache");
            response.set_chunked_content_provider(
                "text/event-stream", [this, version = uint64_t{0}, sent = std::string(),
                                      first = true](size_t, httplib::DataSink& sink) mutable {
                    if (!first)
                        version = live_.WaitForChange(version, kStreamTick);
                    else
                        version = live_.Version();
                    first = false;
                    if (stopping_)
                        return false;
                    std::string snapshot = Snapshot();
                    std::string event = ": tick\n\n";
                    if (snapshot != sent) {
                        event = "data: " + snapshot + "\n\n";
                        sent = std::move(snapshot);
                    }
                    return sink.write(event.data(), event.size());
                });
        });
        server_.Post("/mode", [this](const httplib::Request& request, httplib::Response& response) {
            if (!live_.SetMode(request.body)) {
                response.status = 400;
                response.set_content("unknown mode\n", "text/plain");
                return;
            }
            response.set_content(live_.Mode() + "\n", "text/plain");
        });
        server_.Post("/machine",
                     [this](const httplib::Request& request, httplib::Response& response) {
                         std::string problem = "this portal-sim has no machine panel";
                         if (panel_) {
                             try {
                                 problem = panel_->Apply(json::parse(request.body));
                             } catch (const std::exception& error) {
                                 problem = error.what();
                             }
                         }
                         if (!problem.empty()) {
                             response.status = 400;
                             response.set_content(problem + "\n", "text/plain");
                             return;
                         }
                         live_.NoteChange();
                         response.set_content("done\n", "text/plain");
                     });
    }

    LivePicture& live_;
    std::unique_ptr<MachinePanel> panel_;
    httplib::Server server_;
    std::thread thread_;
    std::string address_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

std::unique_ptr<WebPage> StartWebPage(const std::string& hostPort, LivePicture& live,
                                      const std::string& machineFile) {
    size_t colon = hostPort.rfind(':');
    std::string host = colon == std::string::npos ? "" : hostPort.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = -1;
    try {
        port = std::stoi(hostPort.substr(colon + 1));
    } catch (const std::exception&) {
    }
    if (colon == std::string::npos || !IsLoopback(host) || port < 0 || port > 65535) {
        std::fprintf(stderr, "portal-sim: --http wants a loopback HOST:PORT, not \"%s\"\n",
                     hostPort.c_str());
        return nullptr;
    }
    auto page = std::make_unique<HttpPage>(live, machineFile);
    if (!page->Start(host, port)) {
        std::fprintf(stderr, "portal-sim: cannot listen on %s\n", hostPort.c_str());
        return nullptr;
    }
    return page;
}

}  // namespace portal_sim
