/*
 * Counts those inside and waiting per folder under one mutex; each successful tryenter or enter
 * needs one leave, which wakes a waiter or erases the idle gate.
 */
#include "tree/foldergate.h"

bool tryenter(foldergates& gates, dev_t device, ino_t inode) {
  const std::lock_guard held(gates.lock);
  // A refusal leaves no new entry behind: with most at least 1, a fresh gate admits.
  foldergates::gate& at = gates.gates[{device, inode}];
  // Those already waiting go first.
  if (at.inside >= gates.most || at.waiting != 0) return false;
  ++at.inside;
  return true;
}

void enter(foldergates& gates, dev_t device, ino_t inode) {
  std::unique_lock held(gates.lock);
  foldergates::gate& at = gates.gates[{device, inode}];
  ++at.waiting;
  // Sleeping releases the lock, yet the reference stays valid: a nonzero waiting keeps leave from
  // erasing the gate, and map nodes do not move.
  at.left.wait(held, [&] { return at.inside < gates.most; });
  --at.waiting;
  ++at.inside;
}

void leave(foldergates& gates, dev_t device, ino_t inode) {
  const std::lock_guard held(gates.lock);
  const auto at = gates.gates.find({device, inode});
  if (at == gates.gates.end()) return;
  --at->second.inside;
  if (at->second.waiting != 0)
    at->second.left.notify_one();
  else if (at->second.inside == 0)
    gates.gates.erase(at);
}
