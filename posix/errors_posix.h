// posix layer: the one translation of errno values into the Windows error numbers that cross
// the platform interfaces.
#pragma once

#include <cstdint>

namespace posix_layer {

// What the failed call was doing. Windows reports a missing entry and an existing one differently
// depending on the operation, where errno has one value for each.
enum class ErrnoContext {
    Access,           // opening or deleting an entry: ENOENT -> 2 (file not found)
    CreateFile,       // creating a file: ENOENT -> 3 (a folder on the way is missing), EEXIST -> 80
    CreateDirectory,  // creating a folder: ENOENT -> 3, EEXIST -> 183
};

uint32_t WindowsErrorFromErrno(int errnoValue, ErrnoContext context = ErrnoContext::Access);

}  // namespace posix_layer
