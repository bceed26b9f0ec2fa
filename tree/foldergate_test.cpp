#include "tree/foldergate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Takes the gates and a folder; gives how many wait at its gate now.
unsigned countwaiting(foldergates& gates, dev_t device, ino_t inode) {
  const std::lock_guard held(gates.lock);
  const auto at = gates.gates.find({device, inode});
  return at == gates.gates.end() ? 0 : at->second.waiting;
}

// Takes the gates; gives whether no folder has a gate left.
bool isempty(foldergates& gates) {
  const std::lock_guard held(gates.lock);
  return gates.gates.empty();
}

// A folder is known by its device and its inode together: a full gate keeps
// out only its own folder, and a place left is a place free again.
TEST(FolderGate, AdmitsItsMostIntoOneFolderAndKeepsFoldersApart) {
  foldergates gates(2);
  EXPECT_TRUE(tryenter(gates, 1, 10));
  EXPECT_TRUE(tryenter(gates, 1, 10));
  EXPECT_FALSE(tryenter(gates, 1, 10));
  EXPECT_TRUE(tryenter(gates, 1, 11));
  EXPECT_TRUE(tryenter(gates, 2, 10));
  leave(gates, 1, 10);
  EXPECT_TRUE(tryenter(gates, 1, 10));
  EXPECT_FALSE(tryenter(gates, 1, 10));
  for (const auto& [device, inode] : {std::pair<dev_t, ino_t>{1, 10}, {1, 10}, {1, 11}, {2, 10}})
    leave(gates, device, inode);
  // Nothing is kept of a folder no one is at: a run over many folders does
  // not grow the table.
  EXPECT_TRUE(isempty(gates));
}

// One waiting at a full gate is let in by the next to leave, before anyone
// who only tries: a worker that has waited is not overtaken by those that
// keep converting.
TEST(FolderGate, AWaiterGoesBeforeThoseWhoOnlyTry) {
  foldergates gates(1);
  enter(gates, 1, 10);
  std::atomic<bool> inside{false};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    enter(gates, 1, 10);
    inside = true;
    while (!done) std::this_thread::yield();
    leave(gates, 1, 10);
  });
  while (countwaiting(gates, 1, 10) == 0 && !inside) std::this_thread::yield();
  EXPECT_FALSE(inside);
  leave(gates, 1, 10);
  // Whether or not the waiter is in yet, its place is taken.
  const bool overtook = tryenter(gates, 1, 10);
  EXPECT_FALSE(overtook);
  if (overtook) leave(gates, 1, 10);
  while (!inside) std::this_thread::yield();
  done = true;
  waiter.join();
  EXPECT_TRUE(isempty(gates));
  EXPECT_TRUE(tryenter(gates, 1, 10));
  leave(gates, 1, 10);
}

// Many workers entering, trying and leaving two folders: never more than
// the most inside one folder, everyone gets in, and nothing is left.
TEST(FolderGate, NeverHoldsMoreThanItsMostUnderManyWorkers) {
  constexpr unsigned most = 3;
  foldergates gates(most);
  std::atomic<unsigned> inside[2]{0, 0};
  std::atomic<unsigned> highest{0};
  std::atomic<unsigned> entries{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < 12; ++t)
    workers.emplace_back([&, t] {
      for (unsigned k = 0; k < 2000; ++k) {
        const unsigned folder = (t + k) % 2;
        // One time in three only tried, as a worker with room to convert does.
        if (k % 3 == 0) {
          if (!tryenter(gates, 7, folder)) continue;
        } else {
          enter(gates, 7, folder);
        }
        const unsigned now = ++inside[folder];
        for (unsigned seen = highest; now > seen && !highest.compare_exchange_weak(seen, now);) {
        }
        ++entries;
        --inside[folder];
        leave(gates, 7, folder);
      }
    });
  for (std::thread& worker : workers) worker.join();
  EXPECT_LE(highest, most);
  EXPECT_GE(entries, 12u * 2000u * 2u / 3u);
  EXPECT_TRUE(isempty(gates));
}

}  // namespace
