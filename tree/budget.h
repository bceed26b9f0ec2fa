// The memory budget of sgfnum-tree: a worker holds a record's charge (its
// size and the bound on its output) while it converts it, and waits before
// loading while the charges held, plus its own, would exceed the budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

// The budget shared by the workers. Records are admitted in the order they
// asked, so a large one is never starved by small ones behind it; a charge
// larger than the whole budget is admitted alone, once nothing is held.
struct memorybudget {
  explicit memorybudget(std::uint64_t bytes) : limit(bytes) {}

  const std::uint64_t limit;
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t held = 0;        // the charges of the records held now
  std::uint64_t nextticket = 0;  // the ticket the next request gets
  std::uint64_t admitting = 0;   // the ticket whose turn it is
};

// Takes the budget and a charge; waits for its turn and for room, then holds
// the charge.
void admit(memorybudget& budget, std::uint64_t charge);

// Takes the budget and a charge that admit gave; holds it no longer.
void release(memorybudget& budget, std::uint64_t charge);

// Takes the text of a cgroup v2 memory.max file; gives its bytes, or nothing
// for "max" (no limit) or a text of any other form.
std::optional<std::uint64_t> parsememorymax(std::string_view text);

// Takes nothing; gives the memory this process may take: the lower of the
// physical memory and the memory.max of its cgroup or of any cgroup above it.
std::uint64_t memorybase();

// Takes nothing; gives the default budget: half of memorybase, at least 1.
std::uint64_t defaultbudget();
