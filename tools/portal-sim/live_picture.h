// portal-sim: the picture shared by the pipe loop and the page. One lock guards it; every change
// bumps a version that the page's event streams wait on. The reply mode lives here too, so the
// page's fault switches and the pipe loop agree on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "portal_picture.h"

namespace portal_sim {

bool KnownMode(const std::string& mode);

class LivePicture {
  public:
    // `mode` is --reply; `controlPath` the --control file (may be empty).
    LivePicture(std::string mode, std::string controlPath)
        : mode_(std::move(mode)), controlPath_(std::move(controlPath)) {}

    // Runs `change(picture)` under the lock and wakes the waiting streams.
    template <typename Change>
    auto Update(Change change) {
        std::lock_guard lock(mutex_);
        ++version_;
        changed_.notify_all();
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

    uint64_t Version() const;
    // Waits until the version is no longer `seen`, at most `timeout`; returns the version.
    uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;
    // Counts a change that is not the picture's (the machine, or portal-sim ending) and wakes
    // the waiting streams.
    void NoteChange();

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    PortalPicture picture_;
    uint64_t version_ = 0;
    std::string mode_;
    const std::string controlPath_;
};

}  // namespace portal_sim
