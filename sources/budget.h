// The memory budget of sgfnum-tree: a worker holds a record's charge (its
// size and the bound on its output) while it converts it, and waits before
// loading while the charges held, plus its own, would exceed the budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The budget shared by the workers. Records are admitted in the order they
// asked, so a large one is never starved by small ones behind it; a charge
// larger than the whole budget is admitted alone, once nothing is held.
struct memorybudget {
  explicit memorybudget(std::uint64_t bytes) : limit(bytes) {}

  const std::uint64_t limit;
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t held = 0;        // the charges of the records held now
  std::uint64_t stuck = 0;       // of held, what callers waiting in admit hold and cannot release
  std::uint64_t waiting = 0;     // the callers in admit whose charge did not fit at once
  std::uint64_t nextticket = 0;  // the ticket the next request gets
  std::uint64_t admitting = 0;   // the ticket whose turn it is
  std::uint64_t offered = 0;     // counts the offers of work that releases charges
};

// Takes the budget and a charge; waits for its turn and for room, then holds
// the charge.
void admit(memorybudget& budget, std::uint64_t charge);

// Takes the budget, a charge and what to do instead of waiting; as admit, but
// while the charge does not fit calls help without the lock: when it gives
// true (it did something, such as converting records whose charges are held)
// the charge is tried again, else the caller waits until the charges change
// or offerhelp is called. So a caller never waits on charges that only it
// could release. holding is what the caller holds already and cannot release
// before this returns (an open decompressor's charge): such a caller takes
// no turn, and is admitted when its charge fits or when all that is held is
// held so by waiting callers (then over the budget), so that two open
// archives never wait on each other.
void admit(memorybudget& budget, std::uint64_t charge, const std::function<bool()>& help,
           std::uint64_t holding = 0);

// Takes the budget; wakes the callers waiting in admit with a help, so that
// they call it again: work that releases charges was offered.
void offerhelp(memorybudget& budget);

// Takes the budget and a charge; holds it and gives true when it fits now
// and no caller waits in admit, else gives false at once.
bool tryadmit(memorybudget& budget, std::uint64_t charge);

// Takes the budget; gives whether some caller waits in admit.
bool anywaiting(memorybudget& budget);

// Takes the budget and a charge that admit gave; holds it no longer.
void release(memorybudget& budget, std::uint64_t charge);

// A charge held while its holder lives: admitted (see admit) when it is made,
// released when it goes.
class heldcharge {
 public:
  heldcharge(memorybudget& budget, std::uint64_t charge, const std::function<bool()>& help)
      : budget_(budget), charge_(charge) {
    admit(budget, charge, help);
  }
  ~heldcharge() { release(budget_, charge_); }
  heldcharge(const heldcharge&) = delete;
  heldcharge& operator=(const heldcharge&) = delete;
  std::uint64_t charge() const { return charge_; }

 private:
  memorybudget& budget_;
  std::uint64_t charge_;
};
