/*
 * Each LivePicture accessor holds the one mutex for its whole read or change, so the pipe loop and
 * the page never see a half-updated picture; Mode alone reads the control file before taking the
 * lock.
 */
#include "live_picture.h"

#include <fstream>

namespace portal_sim {

// The five reply modes that both the control file's word and SetMode must name.
bool KnownMode(const std::string& mode) {
    return mode == "ok" || mode == "500" || mode == "close" || mode == "stall" || mode == "refuse";
}

nlohmann::json LivePicture::State() const {
    std::lock_guard lock(mutex_);
    return picture_.State();
}

int LivePicture::Probes() const {
    std::lock_guard lock(mutex_);
    return picture_.Probes();
}

nlohmann::json LivePicture::Timeline(size_t limit) const {
    std::lock_guard lock(mutex_);
    return picture_.Timeline(limit);
}

std::string LivePicture::Mode() const {
    // The file is read again on every call, without the lock; an unreadable file or unknown word
    // falls back to mode_.
    if (!controlPath_.empty()) {
        std::ifstream control(controlPath_);
        std::string word;
        if (control >> word && KnownMode(word))
            return word;
    }
    std::lock_guard lock(mutex_);
    return mode_;
}

bool LivePicture::SetMode(const std::string& mode) {
    if (!KnownMode(mode))
        return false;
    std::lock_guard lock(mutex_);
    mode_ = mode;
    // A mode switch counts as a change, so the page rebuilds its snapshot.
    ++version_;
    return true;
}

std::optional<std::chrono::steady_clock::duration> LivePicture::SinceAgentSpoke() const {
    std::lock_guard lock(mutex_);
    if (!lastContact_)
        return std::nullopt;
    return std::chrono::steady_clock::now() - *lastContact_;
}

uint64_t LivePicture::Version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void LivePicture::NoteChange() {
    std::lock_guard lock(mutex_);
    ++version_;
}

}  // namespace portal_sim
