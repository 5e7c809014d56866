// posix layer: the inotify watch on the machine description (description_watch.h).
#include "posix/description_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace posix_layer {

namespace {

// Written and closed, renamed in or out, created or removed: every way a file's content changes
// under its name. Plain modifications are left out: the close that ends a write follows them.
constexpr uint32_t kFileEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;
// The folder itself going away or being replaced ends the watch.
constexpr uint32_t kWatchEnded = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

DescriptionWatch::DescriptionWatch(const std::filesystem::path& descriptionFile)
    : fileName_(descriptionFile.filename().string()) {
    std::error_code ignored;
    std::filesystem::create_directories(descriptionFile.parent_path(), ignored);
    fd_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.IsOpen())
        return;
    if (inotify_add_watch(fd_.Get(), descriptionFile.parent_path().c_str(),
                          kFileEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        fd_.Reset();
    }
}

bool DescriptionWatch::TakeChange() {
    if (!fd_.IsOpen())
        return true;
    bool changed = false;
    bool ended = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        ssize_t length = read(fd_.Get(), buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & kWatchEnded)
                ended = true;
            if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && fileName_ == event->name))
                changed = true;
        }
    }
    if (ended) {  // from now on the file is re-read on every turn
        fd_.Reset();
        return true;
    }
    return changed;
}

}  // namespace posix_layer
