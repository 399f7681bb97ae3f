// The fork generation: how many fork() calls separate this process from the
// one that first asked. Objects that own threads or thread-shared locks
// record it when they are made; a different value later means the object was
// inherited through fork(): its threads do not exist here, and its mutexes
// and condition variables may have been copied in any state.
#pragma once

#include <cstdint>

namespace quenda::runtime {

// 0 in the process that first calls it, one more in each forked child. The
// first call installs the fork handler that counts, so an object that records
// the value is always counted correctly afterwards.
uint64_t fork_generation() noexcept;

}  // namespace quenda::runtime
