// The queue between the walk and the workers, and the walk's end of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tree/place.h"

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

// The walk's end of the queue: it gathers the records found into batches of
// one folder and queues each batch once it is full or the folder changes. A
// batch holds one record at first and grows with the records found, to the
// records found per worker, at most 500: while few are found, single records
// set every worker going at once; once many are, large batches keep a
// folder's records on one worker and take the queue's lock once per batch
// rather than once per record.
class batchsender {
 public:
  // Takes the queue, the number of workers and the count of records found,
  // which each record sent adds to.
  batchsender(jobqueue& to, unsigned workercount, std::atomic<std::uint64_t>& foundcount)
      : queue(to), workers(workercount), found(foundcount) {}

  // Takes a record; adds it to the batch, queueing the batch before it when
  // the record lies in another folder and after it once the batch is full.
  // Gives false when the queue was stopped.
  bool send(recordjob&& job);

  // Takes nothing; queues the batch gathered, if any. Gives false when the
  // queue was stopped.
  bool flush();

 private:
  jobqueue& queue;
  const unsigned workers;
  std::atomic<std::uint64_t>& found;
  recordbatch batch;
  std::string folder;  // the folder of the batch's records, as their paths spell it
};
