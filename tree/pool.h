// The queue between the walk and the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "tree/walk.h"

// Records of one folder, taken by one worker together: workers that create
// files in different folders do not wait for one another on a folder's lock.
using recordbatch = std::vector<recordjob>;

// A bounded queue of batches: the walk waits while it is full, the workers
// while it is empty; once stopped, nothing more goes in or comes out.
class jobqueue {
 public:
  explicit jobqueue(std::size_t most) : capacity(most) {}

  // Takes a batch; queues it, waiting for room. Gives false when the queue
  // was stopped (the batch is dropped).
  bool push(recordbatch&& batch);

  // Takes nothing; gives the next batch, waiting for one, or nothing when
  // the queue is closed and empty or was stopped.
  std::optional<recordbatch> pop();

  // No more records will come: workers finish what is queued.
  void close();

  // Stop now: batches still queued are dropped, waiting callers return.
  void stop();

 private:
  std::mutex lock;
  std::condition_variable notempty;
  std::condition_variable notfull;
  std::deque<recordbatch> jobs;
  std::size_t capacity;
  bool closed = false;
  bool stopped = false;
};
