// IndexConfig: the index's settings. Never read from a file: the only
// configuration used is IndexConfig::default_config().
#pragma once

#include <cstddef>

namespace quenda::index {

struct IndexConfig {
    // Size of the index's worker pool; default_config() makes it the CPUs
    // available to the process.
    size_t num_threads = 1;
    // Capacity, in blocks, of each of a segment's two block caches.
    size_t cache_blocks = 256;

    // The members' defaults, with num_threads set to the CPUs available.
    static IndexConfig default_config();
};

}  // namespace quenda::index
