/*
 * Shares a memory limit among threads by tickets: admit blocks until its ticket is up and its
 * charge fits, and release gives the same charge back. The default limit is half of what the
 * machine and the cgroups allow.
 */
#include "tree/budget.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "convert/paths.h"
#include "tree/cgroup.h"
#include "tree/decimal.h"

void admit(memorybudget& budget, std::uint64_t charge) {
  std::unique_lock<std::mutex> hold(budget.lock);
  const std::uint64_t ticket = budget.nextticket++;
  budget.changed.wait(hold, [&] {
    // With a limit of 100 and 60 held, a charge of 50 waits until at most 50 is held; one of 150
    // waits for 0.
    return ticket == budget.admitting && (budget.held == 0 || budget.held + charge <= budget.limit);
  });
  budget.held += charge;
  ++budget.admitting;
  // The next ticket may fit at once.
  budget.changed.notify_all();
}

void release(memorybudget& budget, std::uint64_t charge) {
  {
    const std::lock_guard<std::mutex> hold(budget.lock);
    budget.held -= charge;
  }
  // All are woken, since only the thread with the current ticket can go on.
  budget.changed.notify_all();
}

std::optional<std::uint64_t> parsememorymax(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  return readdecimal(text);
}

std::uint64_t memorybase() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pagesize = sysconf(_SC_PAGE_SIZE);
  std::uint64_t memory = std::numeric_limits<std::uint64_t>::max();
  if (pages > 0 && pagesize > 0)
    memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize);
  for (const std::string& folder : owncgroupfolders())
    if (const auto limit = parsememorymax(readtext(joinpath(folder, "memory.max"))))
      memory = std::min(memory, *limit);
  return memory;
}

std::uint64_t defaultbudget() { return std::max<std::uint64_t>(1, memorybase() / 2); }
