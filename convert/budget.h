// The memory budget of sgfnum-tree: what a worker loads and converts is held
// as a charge, which grows with the buffer it loads into, and a charge that
// would take the budget past its limit waits for room.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// One caller waiting for more while it holds bytes it cannot release: listed
// in its budget while it waits, so that the oldest goes first.
struct holderwait;

// The budget shared by the workers. Charges start in the order they asked,
// so a large one is never starved by small ones behind it; a charge larger
// than the whole budget is admitted alone, once nothing else is held. A
// charge that grows goes before any that starts, the oldest first.
struct memorybudget {
  explicit memorybudget(std::uint64_t bytes) : limit(bytes) {}

  const std::uint64_t limit;
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t held = 0;   // the bytes of every charge held now
  std::uint64_t stuck = 0;  // of held, what callers waiting for more hold and cannot release
  // The callers whose request did not fit at once, waiting still: changed
  // under the lock, read without it by anywaiting.
  std::atomic<std::uint64_t> waiting{0};
  std::uint64_t nextticket = 0;   // the turn the next charge started holding nothing gets
  std::uint64_t admitting = 0;    // the turn whose charge starts next
  std::uint64_t nextage = 0;      // the age the next charge gets: older ones are smaller
  std::uint64_t offered = 0;      // counts the offers of work that releases charges
  holderwait* holders = nullptr;  // the callers waiting for more while they hold bytes
};

// Bytes of a budget held while their holder lives, released when it is
// dropped or reset; it can grow. Its help and what it was started holding are
// kept for its growth: a charge that grows must not outlive them.
class charge {
 public:
  // Takes nothing; gives a charge of no budget, which holds nothing and
  // whose growth holds nothing.
  charge() = default;
  // Takes a budget; gives a charge of it that holds nothing yet, with no help,
  // as old as any started now (for what only tries to grow, see trygrowto).
  explicit charge(memorybudget& budget);
  // Takes a charge; gives what it holds held here, the other holding nothing
  // and of no budget.
  charge(charge&& other) noexcept;
  // Takes a charge; releases what this one holds and holds the other's in its
  // place, the other holding nothing and of no budget.
  charge& operator=(charge&& other) noexcept;
  charge(const charge&) = delete;
  charge& operator=(const charge&) = delete;
  // Releases what the charge holds.
  ~charge() { reset(); }

  // Takes the bytes the charge is to hold in all; waits until they may be
  // held, calling its help meanwhile as startcharge does, then holds them
  // (never less than it holds already). When several charges cannot all
  // grow the oldest grows first, and grows past the limit once everything
  // else held is held by callers waiting for more; the others wait.
  void growto(std::uint64_t total);

  // Takes the bytes the charge is to hold in all; holds them and gives true
  // when they fit now and no caller waits, else gives false at once.
  bool trygrowto(std::uint64_t total);

  // Takes nothing; gives the bytes the charge holds.
  std::uint64_t bytes() const { return bytes_; }

  // Takes nothing; releases what the charge holds, which stays of its budget
  // and may grow again.
  void reset();

 private:
  friend charge startcharge(memorybudget& budget, std::uint64_t bytes, std::function<bool()> help,
                            std::uint64_t holding);

  memorybudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
  std::uint64_t age_ = 0;      // its place in the order charges started in
  std::uint64_t holding_ = 0;  // what its caller held, and could not release, when it started
  std::function<bool()> help_;
};

// Takes the budget, the bytes to start with, what to do instead of waiting
// and the bytes the caller holds already and cannot release before this
// returns (an open decompressor's charge, and what an archive's members not
// yet verified hold; 0: nothing). Waits for its turn and for
// room, then gives the charge holding the bytes. While they do not fit it
// calls help without the lock: when help gives true (it did something, such
// as converting records whose charges are held) they are tried again, else
// the caller waits until the charges change or offerhelp is called, so that
// a caller never waits on charges that only it could release. A caller
// holding a charge takes no turn: it starts as a charge that grows (see
// charge::growto), so that two open archives never wait on each other.
charge startcharge(memorybudget& budget, std::uint64_t bytes, std::function<bool()> help = {},
                   std::uint64_t holding = 0);

// Takes the budget; wakes the callers waiting with a help, so that they call
// it again: work that releases charges was offered.
void offerhelp(memorybudget& budget);

// Takes the budget; gives whether some caller waits for room.
bool anywaiting(memorybudget& budget);
