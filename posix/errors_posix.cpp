// posix layer: errno to Windows error numbers, for every file, lock and socket call of the layer.
#include "posix/errors_posix.h"

#include <cerrno>

#include "platform/windows_errors.h"

namespace posix_layer {

// A pure mapping with no state; the context changes only the ENOENT and EEXIST cases.
uint32_t WindowsErrorFromErrno(int errnoValue, ErrnoContext context) {
    switch (errnoValue) {
        // Zero maps to zero, so a call's result can pass straight through as success.
        case 0:
            return 0;
        case ENOENT:
            // Only opening or deleting reports the entry itself missing; for creation, a missing
            // entry means a folder on the way is missing.
            return context == ErrnoContext::Access ? platform::kErrorFileNotFound
                                                   : platform::kErrorPathNotFound;
        case EEXIST:
            // Creating a folder that exists gives "already exists" (183); anything else gives
            // "file exists" (80).
            return context == ErrnoContext::CreateDirectory ? platform::kErrorAlreadyExists
                                                            : platform::kErrorFileExists;
        case ENOTDIR:
            return platform::kErrorPathNotFound;
        case EACCES:
        case EPERM:
        // Opening a folder as a file is reported as access denied.
        case EISDIR:
            return platform::kErrorAccessDenied;
        case EROFS:
            // A file system mounted read-only reads as a write-protected disk.
            return platform::kErrorWriteProtect;
        case ENOSPC:
        case EDQUOT:
            return platform::kErrorDiskFull;
        case ENAMETOOLONG:
            return platform::kErrorFilenameTooLong;
        case EWOULDBLOCK:  // a lock held elsewhere: the file is open without sharing
        case ETXTBSY:
            return platform::kErrorSharingViolation;
        case EBUSY:
            return platform::kErrorBusy;
        case EMFILE:
        case ENFILE:
            return platform::kErrorTooManyOpenFiles;
        case ENOMEM:
            return platform::kErrorNotEnoughMemory;
        case EINVAL:
            return platform::kErrorInvalidParameter;
        case EILSEQ:
            return platform::kErrorInvalidName;
        case ENOTEMPTY:
            return platform::kErrorDirNotEmpty;
        case EXDEV:
            return platform::kErrorNotSameDevice;
        case ELOOP:
            return platform::kErrorCantResolveFilename;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            // A path with no device or medium behind it reads as a drive that is not ready.
            return platform::kErrorNotReady;
        case EIO:
            return platform::kErrorIoDevice;
        case ECONNREFUSED:  // a socket with no server behind it: a pipe nobody serves
            return platform::kErrorFileNotFound;
        case ECONNRESET:
            return platform::kErrorBrokenPipe;
        case EPIPE:
            // Writing to a pipe whose reader has gone maps to "no data".
            return platform::kErrorNoData;
        case ETIMEDOUT:
            return platform::kErrorSemTimeout;
        default:
            // Any errno not listed becomes a general failure.
            return platform::kErrorGenFailure;
    }
}

}  // namespace posix_layer
