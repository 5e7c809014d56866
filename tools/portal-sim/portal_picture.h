// portal-sim: what the portal knows, built by applying each request of the agent.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace portal_sim {

// One request as it came off the pipe.
struct Request {
    std::string head;  // request line and headers, up to the blank line
    std::string body;
    bool complete = false;  // the whole head and Content-Length bytes arrived
};

// Splits raw bytes into head and body; complete once Content-Length bytes follow the head.
Request ParseRequest(const std::string& raw);

// The result of one message.
struct Applied {
    bool valid = false;
    std::string problem;  // why it is not valid
    std::string summary;  // one readable line
};

class PortalPicture {
  public:
    // Checks the request (framing, JSON, envelope) and, when `apply` is set and it is valid,
    // applies it: device post/put/delete/refresh, app post/put/delete, device.information,
    // notification.delete.
    Applied Receive(const Request& request, bool apply, int status);
    // True when the request deletes (device, app, notification) something the picture does not
    // hold: a portal may answer it "404 Not Found".
    bool DeletesWhatIsNotHeld(const Request& request) const;
    void CountProbe() { ++probes_; }
    int Probes() const { return probes_; }
    // The picture as the --state file holds it.
    nlohmann::json State() const;
    // The newest `limit` messages, newest first: kind (or the problem of an invalid one),
    // priority, the keys of its models and the status it got (0: no answer).
    nlohmann::json Timeline(size_t limit) const;

  private:
    void Apply(const std::string& kind, const nlohmann::json& context);

    nlohmann::json devices_ = nlohmann::json::object();
    nlohmann::json apps_ = nlohmann::json::object();
    nlohmann::json notifications_ = nlohmann::json::object();
    nlohmann::json messages_ = nlohmann::json::array();
    nlohmann::json sourceIds_ = nlohmann::json::array();
    int probes_ = 0;
    int invalid_ = 0;
};

}  // namespace portal_sim
