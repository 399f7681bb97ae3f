// The number of CPUs this process may use: the affinity mask (else the online
// processors), cut to a control-group CPU quota where one is set; at least 1.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quenda::runtime {

size_t available_cpus();

// The CPU quota, as whole CPUs rounded down, of the cgroup that
// `self_cgroup` (the text of /proc/self/cgroup) names, with the cgroup file
// systems under `cgroup_root`: v2 "cpu.max", else v1 "cpu.cfs_quota_us" over
// "cpu.cfs_period_us", the tightest from that cgroup up to the root. Inside a
// container the paths read "/", the container's own cgroup.
std::optional<size_t> cgroup_quota_cpus(std::string_view self_cgroup, const std::string& cgroup_root);

}  // namespace quenda::runtime
