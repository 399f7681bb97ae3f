#include "runtime/cpu_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quenda::runtime {
namespace {

// The CPU quota of the process's cgroup (v2 "cpu.max", else v1
// "cpu.cfs_quota_us"/"cpu.cfs_period_us"), as whole CPUs rounded down.
std::optional<size_t> cgroup_quota_cpus() {
    std::string path;
    {
        std::ifstream self("/proc/self/cgroup");
        std::string line;
        while (std::getline(self, line)) {
            // v2 lines read "0::/path".
            if (line.rfind("0::", 0) == 0) path = line.substr(3);
        }
    }
    auto quota_from = [](long long quota, long long period) -> std::optional<size_t> {
        if (quota <= 0 || period <= 0) return std::nullopt;
        return static_cast<size_t>(quota / period);
    };
    // Walk from the process's own cgroup up to the root; the tightest quota wins.
    std::optional<size_t> best;
    for (std::string dir = path;;) {
        std::ifstream max("/sys/fs/cgroup" + dir + "/cpu.max");
        std::string quota;
        long long period = 0;
        if (max >> quota >> period && quota != "max") {
            if (auto cpus = quota_from(std::atoll(quota.c_str()), period))
                best = best ? std::min(*best, *cpus) : *cpus;
        }
        size_t slash = dir.rfind('/');
        if (dir.empty() || dir == "/" || slash == std::string::npos) break;
        dir.resize(slash);
    }
    if (best) return best;
    std::ifstream q1("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::ifstream p1("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    long long quota = -1, period = 0;
    if (q1 >> quota && p1 >> period) return quota_from(quota, period);
    return std::nullopt;
}

}  // namespace

size_t available_cpus() {
    size_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<size_t>(CPU_COUNT(&set));
    if (count == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<size_t>(online) : 0;
    }
    if (auto quota = cgroup_quota_cpus()) count = count == 0 ? *quota : std::min(count, *quota);
    return std::max<size_t>(count, 1);
}

}  // namespace quenda::runtime
