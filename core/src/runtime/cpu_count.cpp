#include "runtime/cpu_count.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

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

// A small file's text, read with plain system calls: the first C++ stream a
// process opens sets up its locale, hundreds of microseconds.
std::optional<std::string> read_text(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// The next whitespace-separated word of `text`, consumed.
std::string_view next_word(std::string_view& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(start, end - start);
    text.remove_prefix(end);
    return word;
}

// A whole word as a decimal integer (a leading '-' allowed).
std::optional<long long> to_integer(std::string_view word) {
    long long value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || word.empty()) return std::nullopt;
    return value;
}

std::optional<size_t> read_v2(const std::string& dir) {
    auto text = read_text(dir + "/cpu.max");
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    std::string_view quota = next_word(rest);
    auto period = to_integer(next_word(rest));
    if (quota.empty() || !period || quota == "max") return std::nullopt;
    auto value = to_integer(quota);
    return value ? quota_cpus(*value, *period) : std::nullopt;
}

std::optional<size_t> read_v1(const std::string& dir) {
    auto q = read_text(dir + "/cpu.cfs_quota_us");
    auto p = q ? read_text(dir + "/cpu.cfs_period_us") : std::nullopt;
    if (!p) return std::nullopt;
    std::string_view qs(*q), ps(*p);
    auto quota = to_integer(next_word(qs));
    auto period = to_integer(next_word(ps));
    if (!quota || !period) return std::nullopt;
    return quota_cpus(*quota, *period);
}

}  // namespace

std::optional<size_t> cgroup_quota_cpus(std::string_view self_cgroup, const std::string& cgroup_root) {
    std::string v2_path;
    std::string v1_path("/");
    while (!self_cgroup.empty()) {
        size_t newline = self_cgroup.find('\n');
        std::string_view line = self_cgroup.substr(0, newline);
        self_cgroup.remove_prefix(newline == std::string_view::npos ? self_cgroup.size() : newline + 1);
        // "hierarchy-id:controllers:path"; v2 has id 0 and no controllers.
        size_t first = line.find(':');
        size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view controllers = line.substr(first + 1, second - first - 1);
        std::string_view path = line.substr(second + 1);
        if (line.substr(0, first) == "0" && controllers.empty()) v2_path = path;
        while (!controllers.empty()) {
            size_t comma = controllers.find(',');
            if (controllers.substr(0, comma) == "cpu") v1_path = path;
            controllers.remove_prefix(comma == std::string_view::npos ? controllers.size() : comma + 1);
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
    const std::string self = read_text("/proc/self/cgroup").value_or("");
    if (auto quota = cgroup_quota_cpus(self, "/sys/fs/cgroup")) count = count == 0 ? *quota : std::min(count, *quota);
    return std::max<size_t>(count, 1);
}

}  // namespace quenda::runtime
