// Overwriting a secret where it lies, so that it does not outlive its use in memory.
#pragma once

#include <cstddef>

// Overwrites memory with zeros in a way the optimiser cannot drop as a dead store.
inline void SecureWipe(void* memory, size_t size) {
    if (size == 0)
        return;
#if defined(__GNUC__)
    __builtin_memset(memory, 0, size);
    __asm__ __volatile__("" : : "r"(memory) : "memory");
#else
    volatile unsigned char* p = static_cast<volatile unsigned char*>(memory);
    while (size-- > 0)
        *p++ = 0;
#endif
}
