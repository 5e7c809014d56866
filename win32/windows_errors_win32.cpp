// The error numbers the core and the posix layer use are the system's own.
#include <windows.h>

#include "platform/windows_errors.h"

namespace platform {

// Each assertion checks at compile time that a platform constant equals the Windows code of the
// same meaning, so a mismatch stops the Win32 build instead of letting an error be misread at run
// time.
static_assert(kErrorSuccess == ERROR_SUCCESS);
static_assert(kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(kErrorTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES);
static_assert(kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY);
static_assert(kErrorNotSameDevice == ERROR_NOT_SAME_DEVICE);
static_assert(kErrorWriteProtect == ERROR_WRITE_PROTECT);
static_assert(kErrorNotReady == ERROR_NOT_READY);
static_assert(kErrorGenFailure == ERROR_GEN_FAILURE);
static_assert(kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(kErrorFileExists == ERROR_FILE_EXISTS);
static_assert(kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(kErrorBrokenPipe == ERROR_BROKEN_PIPE);
static_assert(kErrorDiskFull == ERROR_DISK_FULL);
static_assert(kErrorSemTimeout == ERROR_SEM_TIMEOUT);
// A constant added to the platform list is only checked once a matching assertion is added here.
static_assert(kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(kErrorInvalidName == ERROR_INVALID_NAME);
static_assert(kErrorDirNotEmpty == ERROR_DIR_NOT_EMPTY);
static_assert(kErrorBusy == ERROR_BUSY);
static_assert(kErrorAlreadyExists == ERROR_ALREADY_EXISTS);
// The names differ here: the platform's too-long file name is the system's
// ERROR_FILENAME_EXCED_RANGE.
static_assert(kErrorFilenameTooLong == ERROR_FILENAME_EXCED_RANGE);
static_assert(kErrorPipeBusy == ERROR_PIPE_BUSY);
static_assert(kErrorNoData == ERROR_NO_DATA);
static_assert(kErrorMoreData == ERROR_MORE_DATA);
static_assert(kErrorInvalidFlags == ERROR_INVALID_FLAGS);
static_assert(kErrorIoDevice == ERROR_IO_DEVICE);
// The assertions produce no code; the file only adds these checks to the build.
static_assert(kErrorCantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);

}  // namespace platform
