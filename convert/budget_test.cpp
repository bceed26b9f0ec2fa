#include "convert/budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/testtext.h"

namespace {

// Takes a budget and what to wait for; waits until that holds of the budget,
// looked at under its lock, or a second passes. Gives whether it held.
template <typename test>
bool budgetbecomes(memorybudget& budget, test wanted) {
  for (int k = 0; k < 1000; ++k) {
    {
      const std::lock_guard<std::mutex> hold(budget.lock);
      if (wanted()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Waits until the budget's held charge reaches want, or a second passes.
bool heldbecomes(memorybudget& budget, std::uint64_t want) {
  return budgetbecomes(budget, [&] { return budget.held == want; });
}

// Waits until this many callers wait for room, or a second passes.
bool waitingbecomes(memorybudget& budget, std::uint64_t want) {
  return budgetbecomes(budget, [&] { return budget.waiting == want; });
}

// What became of charges that grew or started, in order, and the bytes held
// just after each.
struct noted {
  std::mutex lock;
  std::vector<std::pair<std::string, std::uint64_t>> order;

  // Takes a name and the budget; notes the name and what is held now.
  void note(const std::string& name, memorybudget& budget) {
    std::uint64_t held = 0;
    {
      const std::lock_guard<std::mutex> hold(budget.lock);
      held = budget.held;
    }
    const std::lock_guard<std::mutex> hold(lock);
    order.emplace_back(name, held);
  }
  std::vector<std::pair<std::string, std::uint64_t>> taken() {
    const std::lock_guard<std::mutex> hold(lock);
    return order;
  }
};

// A charge is held once, by whoever it was moved to, until it is dropped or
// reset; one reset stays of its budget and grows again.
TEST(MemoryBudget, ChargesThatFitAreHeldTogether) {
  memorybudget budget(100);
  {
    charge first = startcharge(budget, 40);
    charge second = startcharge(budget, 60);
    EXPECT_EQ(budget.held, 100u);
    charge moved = std::move(first);
    EXPECT_EQ(moved.bytes(), 40u);
    first.reset();
    EXPECT_EQ(budget.held, 100u);
    second = std::move(moved);
    EXPECT_EQ(budget.held, 40u);
    second.reset();
    EXPECT_EQ(budget.held, 0u);
    second.growto(70);
    EXPECT_EQ(budget.held, 70u);
  }
  EXPECT_EQ(budget.held, 0u);
}

// How a charge comes to want what it waits for.
struct wayCase {
  const char* name;
  bool growing;  // it grows from a small charge, else it starts with all of it
};

class AloneCharge : public testing::TestWithParam<wayCase> {};

TEST_P(AloneCharge, LargerThanTheBudgetWaitsUntilNothingElseIsHeld) {
  memorybudget budget(100);
  charge other = startcharge(budget, 10);
  charge big = GetParam().growing ? startcharge(budget, 10) : charge();
  std::atomic<bool> admitted = false;
  std::thread waiter([&] {
    if (GetParam().growing)
      big.growto(500);
    else
      big = startcharge(budget, 500);
    admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(admitted) << "admitted beside another record";
  other.reset();
  waiter.join();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(budget.held, 500u);
}

INSTANTIATE_TEST_SUITE_P(Ways, AloneCharge,
                         testing::Values(wayCase{"started", false}, wayCase{"grown", true}),
                         casename);

// A large request that is waiting is not overtaken by small ones that came
// after it, even though they would fit.
TEST(MemoryBudget, AdmitsInTheOrderAsked) {
  memorybudget budget(100);
  charge first = startcharge(budget, 50);
  std::vector<int> order;
  std::mutex orderlock;
  charge largecharge, smallcharge;
  std::thread large([&] {
    largecharge = startcharge(budget, 80);
    const std::lock_guard<std::mutex> hold(orderlock);
    order.push_back(80);
  });
  // The large request has its ticket before the small one asks.
  EXPECT_TRUE(budgetbecomes(budget, [&] { return budget.nextticket == 2; }));
  std::thread small([&] {
    smallcharge = startcharge(budget, 10);
    const std::lock_guard<std::mutex> hold(orderlock);
    order.push_back(10);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    const std::lock_guard<std::mutex> hold(orderlock);
    EXPECT_TRUE(order.empty()) << "the small request overtook the large one";
  }
  first.reset();
  large.join();
  EXPECT_TRUE(heldbecomes(budget, 90));
  small.join();
  // Both are held now; which thread noted it first is the scheduler's.
  EXPECT_EQ(order.size(), 2u);
}

class WaitingHelp : public testing::TestWithParam<wayCase> {};

// A charge that does not fit calls its help instead of waiting; when help
// has nothing to do it waits, and an offer wakes it to help again, here by
// releasing the charge that kept it out.
TEST_P(WaitingHelp, AWaitingChargeHelpsWhenWorkIsOffered) {
  memorybudget budget(100);
  charge blocking = startcharge(budget, 80);
  std::atomic<bool> queued = false;
  std::atomic<int> calls = 0;
  const std::function<bool()> help = [&] {
    ++calls;
    if (!queued.exchange(false)) return false;
    blocking.reset();
    return true;
  };
  charge waiting = GetParam().growing ? startcharge(budget, 10, help) : charge();
  std::thread waiter([&] {
    if (GetParam().growing)
      waiting.growto(50);
    else
      waiting = startcharge(budget, 50, help);
  });
  while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls, 1) << "help was called again with nothing offered";
  queued = true;
  offerhelp(budget);
  waiter.join();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(budget.held, 50u);
}

INSTANTIATE_TEST_SUITE_P(Ways, WaitingHelp,
                         testing::Values(wayCase{"starting", false}, wayCase{"growing", true}),
                         casename);

// Callers that hold a charge (an open archive's decoder) and wait for more
// are admitted once everything held is held by waiting callers: two such
// readers never wait on each other, whoever asked first.
TEST(MemoryBudget, HoldersWaitingOnEachOtherAreAdmitted) {
  memorybudget budget(100);
  // Each takes a member's charge, hands it on (released) and closes.
  const auto reader = [&budget](charge decoder, std::function<bool()> help) {
    return std::thread([&budget, decoder = std::move(decoder), help]() mutable {
      charge member = startcharge(budget, 30, help, decoder.bytes());
      member.reset();
      decoder.reset();
    });
  };
  charge sixty = startcharge(budget, 60);
  charge forty = startcharge(budget, 40);
  std::thread first = reader(std::move(sixty), [] { return false; });
  std::thread second = reader(std::move(forty), nullptr);
  first.join();
  second.join();
  EXPECT_EQ(budget.held, 0u);
  EXPECT_EQ(budget.stuck, 0u);
}

// A holder's charge waits while a charge that its holder can release is
// held, and also while a caller holding nothing waits for its turn.
TEST(MemoryBudget, AHolderWaitsForChargesThatWillBeReleased) {
  memorybudget budget(100);
  charge thirty = startcharge(budget, 30);
  charge sixty = startcharge(budget, 60);
  std::atomic<bool> admitted = false, other = false;
  charge held, plainheld;
  std::thread holder([&] {
    held = startcharge(budget, 20, nullptr, sixty.bytes());
    admitted = true;
  });
  std::thread plain([&] {
    plainheld = startcharge(budget, 50);
    other = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(admitted) << "admitted over a charge that would be released";
  EXPECT_FALSE(other);
  thirty.reset();
  holder.join();
  EXPECT_TRUE(admitted);
  EXPECT_FALSE(other);
  sixty.reset();
  held.reset();
  plain.join();
  EXPECT_EQ(budget.held, 50u);
}

// Charges that all wait to grow past the limit never wait on each other: the
// oldest grows first, past the limit, once the others hold all the rest and
// wait; each of the others grows in turn once the older ones are done.
TEST(MemoryBudget, ChargesThatCannotAllGrowGrowOldestFirst) {
  memorybudget budget(100);
  std::vector<charge> charges;
  for (int k = 0; k < 3; ++k) charges.push_back(startcharge(budget, 30));
  noted seen;
  std::vector<std::thread> growers;
  // The youngest asks first: the order is the charges', not the threads'.
  for (std::size_t k = 3; k-- > 0;)
    growers.emplace_back([&, k] {
      charges[k].growto(80);
      seen.note(std::to_string(k), budget);
      charges[k].reset();
    });
  for (std::thread& grower : growers) grower.join();
  using step = std::pair<std::string, std::uint64_t>;
  EXPECT_EQ(seen.taken(), (std::vector<step>{{"0", 140}, {"1", 110}, {"2", 80}}));
  EXPECT_EQ(budget.held, 0u);
  EXPECT_EQ(budget.stuck, 0u);
}

// A charge that waits to grow goes first: a younger charge that would fit
// waits for it, and so does a charge that starts.
TEST(MemoryBudget, AGrowingChargeGoesBeforeYoungerOnes) {
  memorybudget budget(100);
  charge blocking = startcharge(budget, 70);
  charge older = startcharge(budget, 10);
  charge younger = startcharge(budget, 10);
  charge started;
  noted seen;
  // Grown, it leaves no room for the younger one until it is done.
  std::thread grower([&] {
    older.growto(81);
    seen.note("older", budget);
    older.reset();
  });
  ASSERT_TRUE(waitingbecomes(budget, 1));
  std::thread fitting([&] {
    younger.growto(20);
    seen.note("younger", budget);
  });
  std::thread starter([&] {
    started = startcharge(budget, 5);
    seen.note("started", budget);
  });
  ASSERT_TRUE(waitingbecomes(budget, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(seen.taken().empty()) << "a younger charge overtook the one growing";
  blocking.reset();
  grower.join();
  fitting.join();
  starter.join();
  const auto order = seen.taken();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0], (std::pair<std::string, std::uint64_t>{"older", 91}));
  EXPECT_EQ(budget.held, 25u);
}

// What a charge's caller held when it started (a decoder's charge) counts as
// held by it while it waits to grow: it grows past the limit once nothing
// else held can be released, and not before.
TEST(MemoryBudget, AGrowingChargeCountsWhatItsCallerHolds) {
  memorybudget budget(100);
  charge other = startcharge(budget, 10);
  charge decoder = startcharge(budget, 50);
  charge record = startcharge(budget, 20, nullptr, decoder.bytes());
  std::atomic<bool> grown = false;
  std::thread grower([&] {
    record.growto(90);
    grown = true;
  });
  ASSERT_TRUE(waitingbecomes(budget, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(grown) << "grew past the limit while another charge could be released";
  other.reset();
  grower.join();
  EXPECT_EQ(budget.held, 140u);
}

// A charge that only tries to grow grows when it fits and no caller waits,
// else it is left as it was at once.
TEST(MemoryBudget, TryingToGrowNeverWaits) {
  memorybudget budget(100);
  charge rows(budget);
  EXPECT_TRUE(rows.trygrowto(60));
  charge other = startcharge(budget, 30);
  EXPECT_TRUE(rows.trygrowto(70));
  EXPECT_FALSE(rows.trygrowto(71));
  EXPECT_EQ(rows.bytes(), 70u);
  rows.reset();
  charge waited;
  std::thread waiter([&] { waited = startcharge(budget, 80); });
  ASSERT_TRUE(waitingbecomes(budget, 1));
  EXPECT_FALSE(rows.trygrowto(10)) << "grew before a caller that waits";
  other.reset();
  waiter.join();
  EXPECT_EQ(budget.held, 80u);
  EXPECT_TRUE(rows.trygrowto(20));
  EXPECT_EQ(budget.held, 100u);
}

}  // namespace
