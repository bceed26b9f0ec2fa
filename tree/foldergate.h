// The gate of an output folder: at most a few workers place outputs into one
// folder at once. Every name linked into a folder takes the kernel's lock of
// that folder, and threads queued on it spin; past a few the folder gains
// nothing, and the others are better off converting meanwhile.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

// The most workers that place outputs into one folder at once. Placing
// 60,000 small outputs into one folder on ext4 (bench/folderfloor) took
// 1.4 s with 4 threads and no less with 8 or 15, while the system time grew
// from 5.6 s to 17.9 s, spent spinning on the folder's lock; with 2 at once
// sgfnum-tree was slower, with 3 no faster (docs/performance.md).
inline constexpr unsigned folderplacers = 4;

// The gates of a run's output folders, by the folder's device and inode; a
// folder has one while someone is inside or waits at it.
struct foldergates {
  // Takes the most workers that may be inside one folder's gate at once (at
  // least one).
  explicit foldergates(unsigned count) : most(count) {}
  foldergates(const foldergates&) = delete;
  foldergates& operator=(const foldergates&) = delete;

  struct gate {
    unsigned inside = 0;
    unsigned waiting = 0;
    std::condition_variable left;  // told as one leaves while some wait
  };
  const unsigned most;
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, gate> gates;
};

// Takes the gates and a folder's device and inode; enters its gate when
// fewer than the most are inside, else gives false at once.
bool tryenter(foldergates& gates, dev_t device, ino_t inode);

// Takes the gates and a folder's device and inode; enters its gate, waiting
// asleep until fewer than the most are inside.
void enter(foldergates& gates, dev_t device, ino_t inode);

// Takes the gates and a folder's device and inode whose gate the caller
// entered; leaves it, letting one waiting there in.
void leave(foldergates& gates, dev_t device, ino_t inode);
