/*
 * Works out a worker count by starting from the affinity mask and lowering it to the smallest
 * quota found in the cpu.max files of the folders from owncgroupfolders(). A folder whose text
 * gives no quota leaves the count as it is, and an unreadable mask counts as one processor.
 */
#include "tree/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "convert/paths.h"
#include "tree/cgroup.h"
#include "tree/decimal.h"

namespace {

// Takes nothing; gives the processors in this process's affinity mask, or 0
// when it cannot be read.
unsigned affinity() {
  // A mask as large as the kernel's: start at 1024 processors and grow.
  for (std::size_t count = 1024; count <= (1u << 20); count *= 2) {
    const std::size_t size = CPU_ALLOC_SIZE(count);
    std::vector<unsigned long> mask((size + sizeof(unsigned long) - 1) / sizeof(unsigned long));
    auto* set = reinterpret_cast<cpu_set_t*>(mask.data());
    if (sched_getaffinity(0, size, set) == 0) return static_cast<unsigned>(CPU_COUNT_S(size, set));
    // EINVAL means that the mask is smaller than the kernel's, so it is doubled; another error
    // ends the search.
    if (errno != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

std::optional<unsigned> parsecpumax(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  // "max" is not a decimal number, so it gives nothing, as no quota should.
  const auto quota = readdecimal(text.substr(0, blank));
  const auto period = readdecimal(text.substr(blank + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  // 150000 of 100000 gives 249999 / 100000 = 2; a quota of 0 gives 0, raised to 1.
  const unsigned long long cpus = std::max<unsigned long long>(1, (*quota + *period - 1) / *period);
  return static_cast<unsigned>(std::min<unsigned long long>(cpus, 1u << 20));
}

unsigned defaultjobs() {
  unsigned jobs = affinity();
  if (jobs == 0) jobs = 1;
  for (const std::string& folder : owncgroupfolders())
    if (const auto quota = parsecpumax(readtext(joinpath(folder, "cpu.max"))))
      jobs = std::min(jobs, *quota);
  return jobs;
}
