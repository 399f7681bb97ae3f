/*
 * Builds the index's default settings, sizing its worker pool to the CPUs available.
 */
#include "index/index_config.h"

#include "runtime/cpu_count.h"

namespace quenda::index {

IndexConfig IndexConfig::default_config() {
    IndexConfig config;
    config.num_threads = runtime::available_cpus();
    return config;
}

}  // namespace quenda::index
