// Stops a fuzz run on a broken invariant, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quenda::fuzz {

inline void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace quenda::fuzz
