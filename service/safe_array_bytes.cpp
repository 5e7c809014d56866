/*
 * Measures a one-dimensional SAFEARRAY in bytes from its bounds and element size.
 */
#include "service/safe_array_bytes.h"

uint64_t ArrayByteCount(SAFEARRAY* array) {
    LONG lower = 0;
    LONG upper = 0;
    if (array == nullptr || SafeArrayGetDim(array) != 1 ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return 0;
    }
    // ULONG arithmetic wraps: a lower bound of -2 and an upper bound of 1 give 1 - 4294967294 + 1
    // = 4 elements modulo 2^32. The 64-bit product of two 32-bit values cannot overflow.
    const ULONG elements = static_cast<ULONG>(upper) - static_cast<ULONG>(lower) + 1u;
    return uint64_t{elements} * SafeArrayGetElemsize(array);
}
