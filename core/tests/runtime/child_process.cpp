/*
 * Forks, runs the body in the child and exits with its result, while the parent polls waitpid
 * every 5 ms until the child ends or the deadline passes and it is killed.
 */
#include "runtime/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quenda::runtime::testing {

int run_in_child(const std::function<int()>& body, int timeout_seconds) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    // _exit skips the atexit handlers and stdio buffers copied from the parent.
    if (pid == 0) _exit(body());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 124;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace quenda::runtime::testing
