// The size of a byte array that the drive service hands back.
#pragma once

#include <cstdint>

#include "hv_com.h"

// The bytes a one-dimensional array holds: its element count times its element size; 0 for a
// null array, an array of more dimensions, or bounds that cannot be read. The count is taken from
// the bounds with the same wrap-around at the ends of the LONG range that the system applies when
// it reports the upper bound, so an array whose lower bound lies near either end is measured
// right.
uint64_t ArrayByteCount(SAFEARRAY* array);
