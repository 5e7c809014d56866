/*
 * Copies bytes into and out of one-dimensional arrays. CopyArrayBytes measures the array with
 * ArrayByteCount before it locks the data, and copies only a prefix of the array. MakeByteArray
 * creates a byte vector and fills it. Each successful SafeArrayAccessData is matched by
 * SafeArrayUnaccessData.
 */
#include "com/safe_array_bytes.h"

#include <cstring>

uint64_t ArrayByteCount(SAFEARRAY* array) {
    LONG lower = 0;
    LONG upper = 0;
    if (array == nullptr || SafeArrayGetDim(array) != 1 ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        return 0;
    }
    // The subtraction is done on unsigned values so that it wraps. For example, bounds -2 and 1
    // give 1 - 4294967294 + 1, which wraps to 4 elements; with an element size of 2 that is 8
    // bytes.
    const ULONG elements = static_cast<ULONG>(upper) - static_cast<ULONG>(lower) + 1u;
    return uint64_t{elements} * SafeArrayGetElemsize(array);
}

bool CopyArrayBytes(SAFEARRAY* array, std::span<uint8_t> into) {
    if (array == nullptr || ArrayByteCount(array) < into.size())
        return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        return false;
    if (!into.empty())
        std::memcpy(into.data(), data, into.size());
    SafeArrayUnaccessData(array);
    return true;
}

SAFEARRAY* MakeByteArray(std::span<const uint8_t> bytes, LONG lowerBound) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(bytes.size()));
    if (array == nullptr)
        return nullptr;
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
        if (!bytes.empty())
            std::memcpy(data, bytes.data(), bytes.size());
        SafeArrayUnaccessData(array);
    }
    return array;
}
