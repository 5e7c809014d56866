// posix layer: errno to Windows error numbers, for every file, lock and socket call of the layer.
#include "platform/posix/errors_posix.h"

#include <cerrno>

namespace posix_layer {

namespace {

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kTooManyOpenFiles = 4;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kNotSameDevice = 17;
constexpr uint32_t kWriteProtect = 19;
constexpr uint32_t kNotReady = 21;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kSemTimeout = 121;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kDirNotEmpty = 145;
constexpr uint32_t kBusy = 170;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kFilenameExcedRange = 206;
constexpr uint32_t kNoData = 232;
constexpr uint32_t kIoDevice = 1117;
constexpr uint32_t kCantResolveFilename = 1921;

}  // namespace

// Turns an errno into the Windows error number callers compare against; an errno not listed comes
// back as 31.
uint32_t WindowsErrorFromErrno(int errnoValue, ErrnoContext context) {
    switch (errnoValue) {
        case 0:
            return 0;
        // The context decides between the two not-found numbers: Access gives 2, as for a missing
        // file, and any other context gives 3, as for a missing folder on the path.
        case ENOENT:
            return context == ErrnoContext::Access ? kFileNotFound : kPathNotFound;
        // Creating a folder that exists gives 183, as filesystem.h documents for MakeDirectory;
        // any other create gives 80.
        case EEXIST:
            return context == ErrnoContext::CreateDirectory ? kAlreadyExists : kFileExists;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        // Windows reports opening a folder as a file as access denied, so EISDIR joins the
        // permission errors.
        case EISDIR:
            return kAccessDenied;
        case EROFS:
            return kWriteProtect;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        case ENAMETOOLONG:
            return kFilenameExcedRange;
        case EWOULDBLOCK:  // a lock held elsewhere: the file is open without sharing
        case ETXTBSY:
            return kSharingViolation;
        case EBUSY:
            return kBusy;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case ENOMEM:
            return kNotEnoughMemory;
        case EINVAL:
            return kInvalidParameter;
        case EILSEQ:
            return kInvalidName;
        case ENOTEMPTY:
            return kDirNotEmpty;
        case EXDEV:
            return kNotSameDevice;
        case ELOOP:
            return kCantResolveFilename;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return kNotReady;
        case EIO:
            return kIoDevice;
        // Gives 2, the number pipe.h documents for a pipe with no server.
        case ECONNREFUSED:  // a socket with no server behind it: a pipe nobody serves
            return kFileNotFound;
        // A peer that reset the connection is a broken pipe (109), while writing to a closed
        // socket (EPIPE) gives 232.
        case ECONNRESET:
            return kBrokenPipe;
        case EPIPE:
            return kNoData;
        case ETIMEDOUT:
            return kSemTimeout;
        default:
            return kGenFailure;
    }
}

}  // namespace posix_layer
