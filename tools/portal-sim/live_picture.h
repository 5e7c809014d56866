// portal-sim: the picture shared by the pipe loop and the page. One lock guards it; every change
// bumps a version, so the page builds its snapshot again only after one. The reply mode lives here
// too, so the page's fault switches and the pipe loop agree on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "portal_picture.h"

namespace portal_sim {

bool KnownMode(const std::string& mode);

class LivePicture {
  public:
    // `mode` is --reply; `controlPath` the --control file (may be empty).
    LivePicture(std::string mode, std::string controlPath)
        : mode_(std::move(mode)), controlPath_(std::move(controlPath)) {}

    // Runs `change(picture)` for a probe or a message of the agent, under the lock.
    template <typename Change>
    auto Update(Change change) {
        std::lock_guard lock(mutex_);
        ++version_;
        lastContact_ = std::chrono::steady_clock::now();
        return change(picture_);
    }
    nlohmann::json State() const;
    int Probes() const;
    // The newest `limit` messages, newest first, each as kind, priority, keys and status.
    nlohmann::json Timeline(size_t limit) const;

    // The behaviour now: the first word of the control file when it names a mode, else the
    // mode last set by SetMode (at first --reply).
    std::string Mode() const;
    bool SetMode(const std::string& mode);

    // How long since the agent last spoke (a probe or a message); nullopt when it never did.
    std::optional<std::chrono::steady_clock::duration> SinceAgentSpoke() const;

    uint64_t Version() const;
    // Counts a change that is not the picture's (the machine).
    void NoteChange();

  private:
    mutable std::mutex mutex_;
    PortalPicture picture_;
    uint64_t version_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastContact_;
    std::string mode_;
    const std::string controlPath_;
};

}  // namespace portal_sim
