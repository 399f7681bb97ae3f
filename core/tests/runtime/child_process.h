// Runs a function in a forked child and reports how the child ended, so a
// test can check behaviour after fork() and survive a child that hangs.
#pragma once

#include <functional>

namespace quenda::runtime::testing {

// AddressSanitizer's allocator does not hold its locks across fork(): a child
// can inherit one that another thread held and hang in its first allocation.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkSafe = false;
#else
inline constexpr bool kForkSafe = true;
#endif

// ThreadSanitizer refuses to start threads in a child forked from a process
// that has threads.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadsAfterFork = false;
#else
inline constexpr bool kThreadsAfterFork = true;
#endif

// The child's exit code (the function's return value), 124 when it did not
// end within `timeout_seconds` (it is killed), or 128 + the signal that ended it.
// The timeout only guards against a hang: on a machine busy with other work
// a child that takes a second when idle can take many times that.
int run_in_child(const std::function<int()>& body, int timeout_seconds = 600);

}  // namespace quenda::runtime::testing
