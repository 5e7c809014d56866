// posix layer: an inotify watch on the machine description (DescriptionWatch).
#pragma once

#include <filesystem>
#include <string>

#include "posix/scoped_fd.h"

namespace posix_layer {

// Watches the folder of the description file for the file being written and closed, replaced by
// a rename (as editors save) or removed. Only the kernel's queue is read: an idle machine costs
// nothing. Without inotify (the folder cannot be watched) every check reports a change, and the
// caller re-reads the file on every turn instead.
class DescriptionWatch {
  public:
    explicit DescriptionWatch(const std::filesystem::path& descriptionFile);
    DescriptionWatch(const DescriptionWatch&) = delete;
    DescriptionWatch& operator=(const DescriptionWatch&) = delete;

    // The descriptor that becomes readable when something happened; -1 without a watch.
    int Fd() const { return fd_.Get(); }
    bool Watching() const { return fd_.IsOpen(); }
    // Drains the queued events; true when one of them concerns the file (or the queue overflowed,
    // or there is no watch: a folder that went away ends the watch for good). A burst of edits is
    // one change: the caller reads the final file.
    bool TakeChange();

  private:
    ScopedFd fd_;
    std::string fileName_;
};

}  // namespace posix_layer
