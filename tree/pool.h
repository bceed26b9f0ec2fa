// The queue between the walk and the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "tree/walk.h"

// A bounded queue of records: the walk waits while it is full, the workers
// while it is empty; once stopped, nothing more goes in or comes out.
class jobqueue {
 public:
  explicit jobqueue(std::size_t most) : capacity(most) {}

  // Takes a record; queues it, waiting for room. Gives false when the queue
  // was stopped (the record is dropped).
  bool push(recordjob&& job);

  // Takes nothing; gives the next record, waiting for one, or nothing when
  // the queue is closed and empty or was stopped.
  std::optional<recordjob> pop();

  // No more records will come: workers finish what is queued.
  void close();

  // Stop now: records still queued are dropped, waiting callers return.
  void stop();

 private:
  std::mutex lock;
  std::condition_variable notempty;
  std::condition_variable notfull;
  std::deque<recordjob> jobs;
  std::size_t capacity;
  bool closed = false;
  bool stopped = false;
};
