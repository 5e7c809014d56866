// A broken expectation inside a fuzz target: says which one, then aborts, and libFuzzer reports
// the input that led here.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition) fuzz_support::Require((condition), #condition, __FILE__, __LINE__)

namespace fuzz_support {

inline void Require(bool condition, const char* text, const char* file, int line) {
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: expectation broken: %s\n", file, line, text);
    std::abort();
}

}  // namespace fuzz_support
