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

// Whole CPUs a quota allows, rounded down; none for "no quota" (-1, "max").
std::optional<size_t> quota_cpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<size_t>(quota / period);
}

// The tightest quota on the way from the cgroup directory `dir` (below
// `root`, where the hierarchy is mounted) up to the root; `read` gives one
// directory's quota.
template <class Read>
std::optional<size_t> tightest_quota(const std::string& root, std::string dir, Read read) {
    std::optional<size_t> best;
    for (;;) {
        if (auto cpus = read(root + dir)) best = best ? std::min(*best, *cpus) : *cpus;
        size_t slash = dir.rfind('/');
        if (dir.empty() || dir == "/" || slash == std::string::npos) return best;
        dir.resize(slash);
    }
}

std::optional<size_t> read_v2(const std::string& dir) {
    std::ifstream max(dir + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(max >> quota >> period) || quota == "max") return std::nullopt;
    return quota_cpus(std::atoll(quota.c_str()), period);
}

std::optional<size_t> read_v1(const std::string& dir) {
    std::ifstream q(dir + "/cpu.cfs_quota_us");
    std::ifstream p(dir + "/cpu.cfs_period_us");
    long long quota = -1, period = 0;
    if (!(q >> quota) || !(p >> period)) return std::nullopt;
    return quota_cpus(quota, period);
}

}  // namespace

std::optional<size_t> cgroup_quota_cpus(std::istream& self_cgroup, const std::string& cgroup_root) {
    std::string v2_path;
    std::string v1_path("/");
    {
        std::string line;
        while (std::getline(self_cgroup, line)) {
            // "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
            size_t first = line.find(':');
            size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos) continue;
            std::string controllers = line.substr(first + 1, second - first - 1);
            std::string path = line.substr(second + 1);
            if (line.compare(0, first, "0") == 0 && controllers.empty()) v2_path = path;
            std::stringstream list(controllers);
            for (std::string c; std::getline(list, c, ',');) {
                if (c == "cpu") v1_path = path;
            }
        }
    }
    if (auto cpus = tightest_quota(cgroup_root, v2_path, read_v2)) return cpus;
    // The v1 cpu controller is mounted alone or together with cpuacct.
    for (const char* mount : {"/cpu", "/cpu,cpuacct"}) {
        if (auto cpus = tightest_quota(cgroup_root + mount, v1_path, read_v1)) return cpus;
    }
    return std::nullopt;
}

size_t available_cpus() {
    size_t count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<size_t>(CPU_COUNT(&set));
    if (count == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? static_cast<size_t>(online) : 0;
    }
    std::ifstream self("/proc/self/cgroup");
    if (auto quota = cgroup_quota_cpus(self, "/sys/fs/cgroup")) count = count == 0 ? *quota : std::min(count, *quota);
    return std::max<size_t>(count, 1);
}

}  // namespace quenda::runtime
