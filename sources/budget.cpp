#include "sources/budget.h"

#include <algorithm>

void admit(memorybudget& budget, std::uint64_t charge) { admit(budget, charge, nullptr, 0); }

void admit(memorybudget& budget, std::uint64_t charge, const std::function<bool()>& help,
           std::uint64_t holding) {
  std::unique_lock<std::mutex> hold(budget.lock);
  // A caller holding a charge already takes no turn: it is admitted as soon
  // as its charge fits, or once nothing held can be released but by
  // admitting it (every charge held is held by a caller waiting here).
  const bool inturn = holding == 0;
  const std::uint64_t ticket = inturn ? budget.nextticket++ : 0;
  const auto fits = [&] {
    if (!inturn) return budget.held == budget.stuck || budget.held + charge <= budget.limit;
    return ticket == budget.admitting && (budget.held == 0 || budget.held + charge <= budget.limit);
  };
  bool admitted = fits();
  const bool waited = !admitted;
  if (waited) ++budget.waiting;
  while (!admitted) {
    // An offer made while help runs is not missed: it changes offered.
    const std::uint64_t seen = budget.offered;
    if (help) {
      hold.unlock();
      const bool helped = help();
      hold.lock();
      if (helped) {
        admitted = fits();
        continue;
      }
    }
    // While this caller waits, what it holds counts as stuck; that may be
    // what the caller whose turn it is waits for.
    budget.stuck += holding;
    if (holding != 0) budget.changed.notify_all();
    budget.changed.wait(hold, [&] { return fits() || (help && budget.offered != seen); });
    // Decided while its own charge counts as stuck.
    admitted = fits();
    budget.stuck -= holding;
  }
  if (waited) --budget.waiting;
  budget.held += charge;
  if (inturn) ++budget.admitting;
  // The next ticket may fit at once.
  budget.changed.notify_all();
}

bool tryadmit(memorybudget& budget, std::uint64_t charge) {
  const std::lock_guard<std::mutex> hold(budget.lock);
  if (budget.waiting != 0 || budget.held + charge > budget.limit) return false;
  budget.held += charge;
  return true;
}

bool anywaiting(memorybudget& budget) {
  const std::lock_guard<std::mutex> hold(budget.lock);
  return budget.waiting != 0;
}

void release(memorybudget& budget, std::uint64_t charge) {
  {
    const std::lock_guard<std::mutex> hold(budget.lock);
    budget.held -= charge;
  }
  budget.changed.notify_all();
}

void offerhelp(memorybudget& budget) {
  {
    const std::lock_guard<std::mutex> hold(budget.lock);
    ++budget.offered;
  }
  budget.changed.notify_all();
}
