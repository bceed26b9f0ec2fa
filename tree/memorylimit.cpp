/*
 * Starts from the physical memory, lowers it to the smallest memory.max that parses among the
 * process's cgroup folders, and halves that for the default budget.
 */
#include "tree/memorylimit.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "convert/paths.h"
#include "tree/cgroup.h"
#include "tree/decimal.h"

std::optional<std::uint64_t> parsememorymax(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return readdecimal(text);
}

std::uint64_t memorybase() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pagesize = sysconf(_SC_PAGE_SIZE);
  // Stands when sysconf gives no positive count, so that any cgroup limit still lowers it.
  std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
  if (pages > 0 && pagesize > 0)
    memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize);
  for (const std::string& folder : owncgroupfolders())
    if (const auto limit = parsememorymax(readtext(joinpath(folder, "memory.max"))))
      memory = std::min(memory, *limit);
  return memory;
}

// Halving rounds down: a limit of 1 gives 0, which the max raises to 1.
std::uint64_t defaultbudget() { return std::max<std::uint64_t>(1, memorybase() / 2); }
