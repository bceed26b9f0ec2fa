#include "convert/budget.h"

#include <utility>

struct holderwait {
  std::uint64_t age = 0;
  holderwait* next = nullptr;
};

namespace {

// What one caller asks of the budget.
struct request {
  std::uint64_t more = 0;  // the bytes it asks for
  bool inturn = false;     // it starts a charge holding nothing, in the order of tickets
  std::uint64_t ticket = 0;
  std::uint64_t age = 0;  // of the charge it starts or grows
  std::uint64_t own = 0;  // what it holds and cannot release while it waits
};

// Takes the budget, locked, and an age; gives whether an older caller than it
// waits for more while holding bytes.
bool olderholds(const memorybudget& budget, std::uint64_t age) {
  for (const holderwait* waiter = budget.holders; waiter != nullptr; waiter = waiter->next)
    if (waiter->age < age) return true;
  return false;
}

// Takes the budget, locked, and a request; gives whether it may be held now.
bool fitsnow(const memorybudget& budget, const request& asked) {
  // A charge that starts holding nothing waits for its turn, and for the
  // callers that hold bytes and wait for more: what they have loaded so far
  // is held until they are done.
  if (asked.inturn)
    return asked.ticket == budget.admitting && budget.holders == nullptr &&
           (budget.held == 0 || budget.held + asked.more <= budget.limit);
  // A holder waits for the older ones; the oldest is admitted once it fits,
  // or once nothing held can be released but by admitting it (every byte
  // held is held by a caller waiting here).
  if (olderholds(budget, asked.age)) return false;
  return budget.held == budget.stuck || budget.held + asked.more <= budget.limit;
}

// The listing of a waiting caller in its budget, and its count in waiting,
// undone when it goes, the lock taken again if help left it off.
class waitlisting {
 public:
  waitlisting(memorybudget& budget, std::unique_lock<std::mutex>& hold, const request& asked)
      : budget_(budget), hold_(hold), listed_(!asked.inturn) {
    ++budget_.waiting;
    me_.age = asked.age;
    if (listed_) {
      me_.next = budget_.holders;
      budget_.holders = &me_;
    }
  }
  ~waitlisting() {
    if (!hold_.owns_lock()) hold_.lock();
    --budget_.waiting;
    if (!listed_) return;
    holderwait** at = &budget_.holders;
    while (*at != &me_) at = &(*at)->next;
    *at = me_.next;
    // A charge that starts may have waited for this one.
    budget_.changed.notify_all();
  }
  waitlisting(const waitlisting&) = delete;
  waitlisting& operator=(const waitlisting&) = delete;

 private:
  memorybudget& budget_;
  std::unique_lock<std::mutex>& hold_;
  bool listed_;
  holderwait me_;
};

// Takes the budget, held locked, a request and what to do instead of
// waiting; waits until the request may be held (see startcharge), then holds
// its bytes.
void waitforroom(memorybudget& budget, std::unique_lock<std::mutex>& hold, const request& asked,
                 const std::function<bool()>& help) {
  if (!fitsnow(budget, asked)) {
    const waitlisting listed(budget, hold, asked);
    bool admitted = false;
    while (!admitted) {
      // An offer made while help runs is not missed: it changes offered.
      const std::uint64_t seen = budget.offered;
      if (help) {
        hold.unlock();
        const bool helped = help();
        hold.lock();
        if (helped) {
          admitted = fitsnow(budget, asked);
          continue;
        }
      }
      // While this caller waits, what it holds counts as stuck; that may be
      // what an older caller waits for.
      budget.stuck += asked.own;
      if (asked.own != 0) budget.changed.notify_all();
      budget.changed.wait(
          hold, [&] { return fitsnow(budget, asked) || (help && budget.offered != seen); });
      // Decided while its own bytes count as stuck.
      admitted = fitsnow(budget, asked);
      budget.stuck -= asked.own;
    }
  }
  budget.held += asked.more;
  if (asked.inturn) ++budget.admitting;
  // The next ticket, or a younger holder, may fit now.
  budget.changed.notify_all();
}

}  // namespace

charge::charge(memorybudget& budget) : budget_(&budget) {
  const std::lock_guard<std::mutex> hold(budget.lock);
  age_ = budget.nextage++;
}

charge::charge(charge&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      age_(other.age_),
      holding_(std::exchange(other.holding_, 0)),
      help_(std::move(other.help_)) {}

charge& charge::operator=(charge&& other) noexcept {
  if (this == &other) return *this;
  reset();
  budget_ = std::exchange(other.budget_, nullptr);
  bytes_ = std::exchange(other.bytes_, 0);
  age_ = other.age_;
  holding_ = std::exchange(other.holding_, 0);
  help_ = std::move(other.help_);
  return *this;
}

void charge::growto(std::uint64_t total) {
  if (budget_ == nullptr || total <= bytes_) return;
  std::unique_lock<std::mutex> hold(budget_->lock);
  waitforroom(*budget_, hold, {total - bytes_, false, 0, age_, bytes_ + holding_}, help_);
  bytes_ = total;
}

bool charge::trygrowto(std::uint64_t total) {
  if (budget_ == nullptr || total <= bytes_) return true;
  const std::lock_guard<std::mutex> hold(budget_->lock);
  if (budget_->waiting != 0 || budget_->held + (total - bytes_) > budget_->limit) return false;
  budget_->held += total - bytes_;
  bytes_ = total;
  return true;
}

void charge::reset() {
  if (budget_ == nullptr || bytes_ == 0) return;
  {
    const std::lock_guard<std::mutex> hold(budget_->lock);
    budget_->held -= bytes_;
  }
  bytes_ = 0;
  budget_->changed.notify_all();
}

charge startcharge(memorybudget& budget, std::uint64_t bytes, std::function<bool()> help,
                   std::uint64_t holdingbytes) {
  charge started;
  {
    std::unique_lock<std::mutex> hold(budget.lock);
    // A caller holding a charge already takes no turn: it is admitted as
    // soon as its charge fits, or once nothing held can be released but by
    // admitting it.
    request asked{bytes, holdingbytes == 0, 0, budget.nextage++, holdingbytes};
    if (asked.inturn) asked.ticket = budget.nextticket++;
    waitforroom(budget, hold, asked, help);
    started.age_ = asked.age;
  }
  started.budget_ = &budget;
  started.bytes_ = bytes;
  started.holding_ = holdingbytes;
  started.help_ = std::move(help);
  return started;
}

void offerhelp(memorybudget& budget) {
  {
    const std::lock_guard<std::mutex> hold(budget.lock);
    ++budget.offered;
  }
  budget.changed.notify_all();
}

bool anywaiting(memorybudget& budget) { return budget.waiting != 0; }
