// portal-sim's page on posix, served by cpp-httplib on a thread of its own: GET / is the page
// (with /page.js, /page.css and /favicon.svg), GET /state the picture, polled by the page,
// POST /mode a fault switch and POST /machine a control of the machine panel.
//
// Anyone on the machine can reach a loopback port, and any web page open in a browser can send
// requests to it. So every request must carry the run's secret (given once in the printed
// address, then kept in a cookie), name this server in its Host header (a rebound DNS name does
// not), and a change must come from the page's own origin. The worker threads are few, so no
// request holds one for long: the page polls, and every connection closes after one answer.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "machine_panel.h"
#include "web_page.h"

namespace portal_sim {

extern const char* const kPageHtml;
extern const char* const kPageScript;
extern const char* const kPageStyle;
extern const char* const kFavicon;

namespace {

using nlohmann::json;

constexpr size_t kTimelineLength = 200;
// A request body is a mode or one panel control: a few hundred bytes.
constexpr size_t kBodyLimit = 4096;
// The agent probes once a second: after this long without a probe or a message, none is there.
constexpr auto kAgentSilenceLimit = std::chrono::seconds(5);
// A connection that sends no request frees its worker after this long.
constexpr time_t kReadTimeoutSeconds = 2;

struct ListenAddress {
    std::string host;     // what to bind, e.g. "127.0.0.1" or "::1"
    std::string urlHost;  // as a URL and the Host header name it: "127.0.0.1", "[::1]"
    int port = 0;
    bool loopback = false;
};

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "HOST:PORT" with HOST a dotted IPv4 address, a bracketed IPv6 address or "localhost", and PORT
// in decimal; nothing else ("127.evil.com", "0x50").
std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (!AllDigits(port) || port.size() > 5 || std::stoi(port) > 65535)
        return std::nullopt;
    ListenAddress address;
    address.port = std::stoi(port);
    if (host == "localhost") {
        address.host = address.urlHost = "127.0.0.1";
        address.loopback = true;
        return address;
    }
    const bool v6 = host.size() > 2 && host.front() == '[' && host.back() == ']';
    address.host = v6 ? host.substr(1, host.size() - 2) : host;
    address.urlHost = host;
    if (v6) {
        in6_addr bytes{};
        if (inet_pton(AF_INET6, address.host.c_str(), &bytes) != 1)
            return std::nullopt;
        address.loopback = IN6_IS_ADDR_LOOPBACK(&bytes);
    } else {
        in_addr bytes{};
        if (inet_pton(AF_INET, address.host.c_str(), &bytes) != 1)
            return std::nullopt;
        address.loopback = (ntohl(bytes.s_addr) >> 24) == 127;
    }
    return address;
}

std::string NewSecret() {
    unsigned char bytes[24];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got > 0)
            filled += static_cast<size_t>(got);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string secret;
    for (unsigned char byte : bytes) {
        secret += kHex[byte >> 4];
        secret += kHex[byte & 15];
    }
    return secret;
}

// Compares in time that does not depend on where the texts differ.
bool SameSecret(const std::string& given, const std::string& secret) {
    if (given.size() != secret.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

// The value of cookie `name` in a Cookie header ("a=1; b=2"); empty when it has none.
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        size_t start = header.find_first_not_of(' ', at);
        if (start < end && header.compare(start, name.size() + 1, name + "=") == 0)
            return header.substr(start + name.size() + 1, end - start - name.size() - 1);
        at = end + 1;
    }
    return {};
}

struct AllowedRoute {
    const char* method;
    const char* path;
};

constexpr AllowedRoute kRoutes[] = {
    {"GET", "/"},      {"GET", "/page.js"}, {"GET", "/page.css"}, {"GET", "/favicon.svg"},
    {"GET", "/state"}, {"POST", "/mode"},   {"POST", "/machine"}};

bool KnownRoute(const httplib::Request& request) {
    return std::any_of(std::begin(kRoutes), std::end(kRoutes), [&](const AllowedRoute& route) {
        return request.method == route.method && request.path == route.path;
    });
}

class HttpPage : public WebPage {
  public:
    HttpPage(LivePicture& live, const std::string& machineFile)
        : live_(live), machineFile_(machineFile), secret_(NewSecret()) {
        if (!machineFile.empty())
            panel_ = std::make_unique<MachinePanel>(machineFile);
        server_.set_payload_max_length(kBodyLimit);
        server_.set_keep_alive_max_count(1);
        server_.set_read_timeout(kReadTimeoutSeconds, 0);
        server_.set_default_headers(
            {{"Content-Security-Policy",
              "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
             {"X-Frame-Options", "DENY"},
             {"X-Content-Type-Options", "nosniff"},
             {"Referrer-Policy", "no-referrer"},
             {"Cache-Control", "no-store"}});
        server_.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                return Gate(request, response);
            });
        Route();
    }
    ~HttpPage() override {
        server_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    bool Start(const ListenAddress& address) {
        int port = address.port;
        if (port == 0)
            port = server_.bind_to_any_port(address.host);
        else if (!server_.bind_to_port(address.host, port))
            port = -1;
        if (port <= 0)
            return false;
        const std::string portText = ":" + std::to_string(port);
        hosts_ = {address.urlHost + portText, "localhost" + portText};
        cookie_ = "portal-sim-" + std::to_string(port);
        address_ = "http://" + address.urlHost + portText + "/?token=" + secret_;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return true;
    }
    std::string Address() const override { return address_; }

  private:
    static httplib::Server::HandlerResponse Refuse(httplib::Response& response) {
        response.status = 403;
        response.set_content("forbidden\n", "text/plain");
        return httplib::Server::HandlerResponse::Handled;
    }

    // Lets through only a known route, named by this server's own Host, with the run's secret,
    // and for a change, from the page's own origin. The address's token sets the cookie once.
    httplib::Server::HandlerResponse Gate(const httplib::Request& request,
                                          httplib::Response& response) const {
        const std::string host = request.get_header_value("Host");
        if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end() || !KnownRoute(request))
            return Refuse(response);
        if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
            if (!SameSecret(request.get_param_value("token"), secret_))
                return Refuse(response);
            response.set_header("Set-Cookie",
                                cookie_ + "=" + secret_ + "; Path=/; HttpOnly; SameSite=Strict");
            response.set_redirect("/", 303);  // the secret leaves the address bar
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!SameSecret(CookieValue(request.get_header_value("Cookie"), cookie_), secret_))
            return Refuse(response);
        if (request.method == "POST" && request.get_header_value("Origin") != "http://" + host)
            return Refuse(response);
        return httplib::Server::HandlerResponse::Unhandled;
    }

    json AgentView() const {
        auto silence = live_.SinceAgentSpoke();
        if (!silence)
            return {{"connected", false}, {"silentSeconds", nullptr}};
        return {
            {"connected", *silence < kAgentSilenceLimit},
            {"silentSeconds", std::chrono::duration_cast<std::chrono::seconds>(*silence).count()}};
    }

    // Everything the page shows, as one JSON text.
    std::string BuildView() const {
        json state = live_.State();
        json view = {{"devices", state["devices"]},
                     {"apps", state["apps"]},
                     {"notifications", state["notifications"]},
                     {"probes", state["probes"]},
                     {"invalid", state["invalid"]},
                     {"messageCount", state["messages"].size()},
                     {"timeline", live_.Timeline(kTimelineLength)},
                     {"mode", live_.Mode()},
                     {"agent", AgentView()}};
        if (panel_) {
            try {
                view["machine"] = panel_->View();
            } catch (const json::exception& error) {
                view["machine"] = {{"problem", error.what()}};
            }
        }
        return view.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    // What the view depends on besides the picture's version: machine.json (it may change by
    // hand), the reply mode (the control file) and the agent's silence in whole seconds.
    std::string ViewInputs() const {
        std::string inputs =
            std::to_string(live_.Version()) + "|" + live_.Mode() + "|" + AgentView().dump();
        if (panel_) {
            std::error_code error;
            auto written = std::filesystem::last_write_time(machineFile_, error);
            auto size = std::filesystem::file_size(machineFile_, error);
            inputs += "|" + std::to_string(written.time_since_epoch().count()) + "|" +
                      std::to_string(size);
        }
        return inputs;
    }

    // The view and its tag; built again only when an input changed, so that many pages polling
    // cost little. The tag changes with the view's text.
    std::pair<std::string, uint64_t> CurrentView() {
        std::lock_guard lock(viewMutex_);
        std::string inputs = ViewInputs();
        if (inputs != viewInputs_ || tag_ == 0) {
            std::string view = BuildView();
            if (view != view_ || tag_ == 0) {
                view_ = std::move(view);
                ++tag_;
            }
            viewInputs_ = std::move(inputs);
        }
        return {view_, tag_};
    }

    void Route() {
        auto file = [this](const char* path, const char* content, const char* type) {
            server_.Get(path, [content, type](const httplib::Request&, httplib::Response& r) {
                r.set_content(content, type);
            });
        };
        file("/", kPageHtml, "text/html; charset=utf-8");
        file("/page.js", kPageScript, "text/javascript; charset=utf-8");
        file("/page.css", kPageStyle, "text/css; charset=utf-8");
        file("/favicon.svg", kFavicon, "image/svg+xml");
        // GET /state?seen=TAG: 204 while the view still has that tag, else the view.
        server_.Get("/state", [this](const httplib::Request& request, httplib::Response& response) {
            auto [view, tag] = CurrentView();
            if (request.get_param_value("seen") == std::to_string(tag)) {
                response.status = 204;
                return;
            }
            response.set_content("{\"tag\":" + std::to_string(tag) + ",\"view\":" + view + "}",
                                 "application/json");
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
    const std::string machineFile_;
    const std::string secret_;
    std::unique_ptr<MachinePanel> panel_;
    httplib::Server server_;
    std::thread thread_;
    std::string address_;
    std::string cookie_;
    std::vector<std::string> hosts_;  // the Host headers that name this server
    std::mutex viewMutex_;
    std::string viewInputs_;
    std::string view_;
    uint64_t tag_ = 0;
};

}  // namespace

std::unique_ptr<WebPage> StartWebPage(const std::string& hostPort, bool beyondLoopback,
                                      LivePicture& live, const std::string& machineFile) {
    std::optional<ListenAddress> address = ParseListenAddress(hostPort);
    if (!address || (!address->loopback && !beyondLoopback)) {
        std::fprintf(stderr,
                     "portal-sim: --http wants a loopback HOST:PORT (127.0.0.1:8765, [::1]:8765, "
                     "localhost:8765), not \"%s\"\n",
                     hostPort.c_str());
        return nullptr;
    }
    if (!address->loopback) {
        std::fprintf(stderr,
                     "portal-sim: warning: the page listens on %s, beyond this machine: whoever "
                     "learns its address can change the machine\n",
                     hostPort.c_str());
    }
    auto page = std::make_unique<HttpPage>(live, machineFile);
    if (!page->Start(*address)) {
        std::fprintf(stderr, "portal-sim: cannot listen on %s\n", hostPort.c_str());
        return nullptr;
    }
    return page;
}

}  // namespace portal_sim
