/*
 * Passes batches of records from the walk to the workers through one bounded deque, with a mutex
 * and two condition variables. batchsender groups records by folder and calls push; pop gives
 * nothing once close has let the queue drain or stop has emptied it.
 */
#include "tree/pool.h"

#include "convert/paths.h"

#include <algorithm>

bool jobqueue::push(recordbatch&& batch) {
  std::unique_lock held(lock);
  notfull.wait(held, [this] { return stopped || jobs.size() < capacity; });
  if (stopped) return false;
  jobs.push_back(std::move(batch));
  held.unlock();
  notempty.notify_one();
  return true;
}

std::optional<recordbatch> jobqueue::pop() {
  std::unique_lock held(lock);
  notempty.wait(held, [this] { return stopped || closed || !jobs.empty(); });
  if (stopped || jobs.empty()) return std::nullopt;
  recordbatch batch = std::move(jobs.front());
  jobs.pop_front();
  held.unlock();
  notfull.notify_one();
  return batch;
}

void jobqueue::close() {
  {
    std::lock_guard held(lock);
    closed = true;
  }
  notempty.notify_all();
}

void jobqueue::stop() {
  {
    std::lock_guard held(lock);
    stopped = true;
    jobs.clear();
  }
  notempty.notify_all();
  notfull.notify_all();
}

bool batchsender::flush() {
  if (batch.empty()) return true;
  const bool taken = queue.push(std::move(batch));
  batch.clear();
  return taken;
}

bool batchsender::send(recordjob&& job) {
  const std::string_view jobfolder = splitpath(job.record).prefix;
  if (!batch.empty() && jobfolder != folder && !flush()) return false;
  // Copies the folder's text before job, whose path it came from, is moved away.
  if (batch.empty()) folder = jobfolder;
  batch.push_back(std::move(job));
  ++found;
  // With 8 workers and 80 found the limit is 10; below 16 found it stays 1.
  const std::uint64_t most = std::clamp<std::uint64_t>(found / workers, 1, 500);
  return batch.size() < most || flush();
}
