// Byte arrays as the drive service hands them out and takes them: measuring, copying out, making.
#pragma once

#include <cstdint>
#include <span>

#include "hv_com.h"

// The bytes a one-dimensional array holds: its element count times its element size; 0 for a
// null array, an array of more dimensions, or bounds that cannot be read. The count is taken from
// the bounds with the same wrap-around at the ends of the LONG range that the system applies when
// it reports the upper bound, so an array whose lower bound lies near either end is measured
// right.
uint64_t ArrayByteCount(SAFEARRAY* array);

// Copies the first `into.size()` bytes of a one-dimensional array, whatever its element type. An
// array that holds fewer bytes, a null one, or one whose data cannot be reached counts as a failed
// read (false, `into` untouched).
bool CopyArrayBytes(SAFEARRAY* array, std::span<uint8_t> into);

// A new VT_UI1 vector holding `bytes`, its first element at `lowerBound`; null when it cannot be
// made.
SAFEARRAY* MakeByteArray(std::span<const uint8_t> bytes, LONG lowerBound = 0);
