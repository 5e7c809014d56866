// posix layer: whole reads and writes on a descriptor, going on after an interrupted call.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace posix_layer {

// Writes all `size` bytes; false on an error or a write that takes nothing.
inline bool WriteAll(int fd, const void* data, size_t size) {
    const auto* next = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, next, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        next += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// Reads exactly `size` bytes; false on an error or an end of file before them.
inline bool ReadExactly(int fd, void* into, size_t size) {
    auto* next = static_cast<uint8_t*>(into);
    while (size > 0) {
        const ssize_t got = ::read(fd, next, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        next += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace posix_layer
