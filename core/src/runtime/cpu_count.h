// The number of CPUs this process may use: a control-group CPU quota where one
// is set, else the affinity mask, else the online processors; at least 1.
#pragma once

#include <cstddef>

namespace quenda::runtime {

size_t available_cpus();

}  // namespace quenda::runtime
