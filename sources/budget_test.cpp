#include "sources/budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "testing/testtext.h"

namespace {

// Waits until the budget's held charge reaches want, or a second passes.
bool heldbecomes(memorybudget& budget, std::uint64_t want) {
  for (int k = 0; k < 1000; ++k) {
    {
      const std::lock_guard<std::mutex> hold(budget.lock);
      if (budget.held == want) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(MemoryBudget, ChargesThatFitAreHeldTogether) {
  memorybudget budget(100);
  admit(budget, 40);
  admit(budget, 60);
  EXPECT_EQ(budget.held, 100u);
  release(budget, 40);
  release(budget, 60);
  EXPECT_EQ(budget.held, 0u);
}

TEST(MemoryBudget, AChargeLargerThanTheBudgetWaitsUntilNothingIsHeld) {
  memorybudget budget(100);
  admit(budget, 10);
  std::atomic<bool> admitted = false;
  std::thread big([&] {
    admit(budget, 500);
    admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(admitted) << "admitted beside another record";
  release(budget, 10);
  big.join();
  EXPECT_TRUE(admitted);
  EXPECT_EQ(budget.held, 500u);
  release(budget, 500);
}

// A large request that is waiting is not overtaken by small ones that came
// after it, even though they would fit.
TEST(MemoryBudget, AdmitsInTheOrderAsked) {
  memorybudget budget(100);
  admit(budget, 50);
  std::vector<int> order;
  std::mutex orderlock;
  std::thread large([&] {
    admit(budget, 80);
    const std::lock_guard<std::mutex> hold(orderlock);
    order.push_back(80);
  });
  // The large request has its ticket before the small one asks.
  for (int k = 0; k < 1000; ++k) {
    {
      const std::lock_guard<std::mutex> hold(budget.lock);
      if (budget.nextticket == 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::thread small([&] {
    admit(budget, 10);
    const std::lock_guard<std::mutex> hold(orderlock);
    order.push_back(10);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    const std::lock_guard<std::mutex> hold(orderlock);
    EXPECT_TRUE(order.empty()) << "the small request overtook the large one";
  }
  release(budget, 50);
  large.join();
  EXPECT_TRUE(heldbecomes(budget, 90));
  small.join();
  // Both are held now; which thread noted it first is the scheduler's.
  EXPECT_EQ(order.size(), 2u);
  release(budget, 80);
  release(budget, 10);
}

// A charge that does not fit calls its help instead of waiting; when help
// has nothing to do it waits, and an offer wakes it to help again, here by
// releasing the charge that kept it out.
TEST(MemoryBudget, AWaitingChargeHelpsWhenWorkIsOffered) {
  memorybudget budget(100);
  admit(budget, 80);
  std::atomic<bool> queued = false;
  std::atomic<int> calls = 0;
  std::thread waiter([&] {
    admit(budget, 50, [&] {
      ++calls;
      if (!queued.exchange(false)) return false;
      release(budget, 80);
      return true;
    });
  });
  while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls, 1) << "help was called again with nothing offered";
  queued = true;
  offerhelp(budget);
  waiter.join();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(budget.held, 50u);
  release(budget, 50);
}

// Callers that hold a charge (an open archive's decoder) and wait for more
// are admitted once everything held is held by waiting callers: two such
// readers never wait on each other, whoever asked first.
TEST(MemoryBudget, HoldersWaitingOnEachOtherAreAdmitted) {
  memorybudget budget(100);
  admit(budget, 60);
  admit(budget, 40);
  // Each takes a member's charge, hands it on (released) and closes.
  const auto reader = [&budget](std::uint64_t decoder, std::function<bool()> help) {
    return std::thread([&budget, decoder, help] {
      admit(budget, 30, help, decoder);
      release(budget, 30);
      release(budget, decoder);
    });
  };
  std::thread first = reader(60, [] { return false; });
  std::thread second = reader(40, nullptr);
  first.join();
  second.join();
  EXPECT_EQ(budget.held, 0u);
  EXPECT_EQ(budget.stuck, 0u);
}

// A holder's charge waits while a charge that its holder can release is
// held, and also while a caller holding nothing waits for its turn.
TEST(MemoryBudget, AHolderWaitsForChargesThatWillBeReleased) {
  memorybudget budget(100);
  admit(budget, 30);
  admit(budget, 60);
  std::atomic<bool> admitted = false, other = false;
  std::thread holder([&] {
    admit(budget, 20, nullptr, 60);
    admitted = true;
  });
  std::thread plain([&] {
    admit(budget, 50);
    other = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(admitted) << "admitted over a charge that would be released";
  EXPECT_FALSE(other);
  release(budget, 30);
  holder.join();
  EXPECT_TRUE(admitted);
  EXPECT_FALSE(other);
  release(budget, 60);
  release(budget, 20);
  plain.join();
  EXPECT_EQ(budget.held, 50u);
  release(budget, 50);
}

}  // namespace
