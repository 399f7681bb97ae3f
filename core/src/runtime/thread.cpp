/*
 * Starts a POSIX thread that runs a std::function, reporting failures as static text instead of
 * exceptions. Start moves the body into a heap holder whose ownership passes to the new thread,
 * which deletes it after running. A Thread stays joinable until join or detach. Move-assignment
 * and destruction detach, never join.
 */
#include "runtime/thread.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace quenda::runtime {
namespace {

extern "C" void* run_body(void* arg) {
    // The thread owns the holder from here and deletes it once the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

size_t at_least_minimum(size_t stack_bytes) {
    const long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
    // When sysconf gives no value, the compile-time minimum is used instead.
    const size_t floor = minimum > 0 ? static_cast<size_t>(minimum) : static_cast<size_t>(PTHREAD_STACK_MIN);
    return stack_bytes < floor ? floor : stack_bytes;
}

// The platform's text for an error number, never allocated.
const char* error_text(int code) {
    const char* text = ::strerrordesc_np(code);
    return text != nullptr ? text : "Unknown error";
}

}  // namespace

Result<Thread, const char*> Thread::start(std::function<void()> body, size_t stack_bytes) noexcept {
    // Moving a std::function does not allocate; the holder may not be made.
    std::unique_ptr<std::function<void()>> owned(new (std::nothrow) std::function<void()>(std::move(body)));
    if (owned == nullptr) return err("std::bad_alloc");
    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    if (rc != 0) return err(error_text(rc));
    rc = ::pthread_attr_setstacksize(&attr, at_least_minimum(stack_bytes));
    Thread thread;
    if (rc == 0) rc = ::pthread_create(&thread.handle_, &attr, &run_body, owned.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return err(error_text(rc));
    (void)owned.release();  // the thread's now
    thread.joinable_ = true;
    return thread;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        // Any thread this object held is detached, so assignment never blocks.
        detach();
        handle_ = other.handle_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

Thread::~Thread() { detach(); }

void Thread::join() noexcept {
    if (!joinable_) return;
    ::pthread_join(handle_, nullptr);
    joinable_ = false;
}

void Thread::detach() noexcept {
    if (!joinable_) return;
    ::pthread_detach(handle_);
    joinable_ = false;
}

}  // namespace quenda::runtime
