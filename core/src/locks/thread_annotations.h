// Clang's thread-safety attributes: which mutex guards a field, which a
// function must hold, takes or gives back. A clang build with
// -Wthread-safety (scripts/test) checks them; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QUENDA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUENDA_THREAD_ATTRIBUTE(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) QUENDA_THREAD_ATTRIBUTE(capability(name))
// An object that holds a lock for its lifetime (or until it lets go).
#define SCOPED_CAPABILITY QUENDA_THREAD_ATTRIBUTE(scoped_lockable)
// Read or written only with the lock held.
#define GUARDED_BY(x) QUENDA_THREAD_ATTRIBUTE(guarded_by(x))
// The caller holds the lock, and still does on return.
#define REQUIRES(...) QUENDA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it).
#define EXCLUDES(...) QUENDA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// Takes the lock (none named: the object itself); _SHARED: takes it shared,
// as one of its readers.
#define ACQUIRE(...) QUENDA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUENDA_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
// Gives the lock back (a scoped lock: however it holds it); _SHARED: gives
// back a reader's hold.
#define RELEASE(...) QUENDA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUENDA_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
// Takes the lock when it returns `result`.
#define TRY_ACQUIRE(...) QUENDA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
