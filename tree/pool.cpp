#include "tree/pool.h"

bool jobqueue::push(recordjob&& job) {
  std::unique_lock held(lock);
  notfull.wait(held, [this] { return stopped || jobs.size() < capacity; });
  if (stopped) return false;
  jobs.push_back(std::move(job));
  held.unlock();
  notempty.notify_one();
  return true;
}

std::optional<recordjob> jobqueue::pop() {
  std::unique_lock held(lock);
  notempty.wait(held, [this] { return stopped || closed || !jobs.empty(); });
  if (stopped || jobs.empty()) return std::nullopt;
  recordjob job = std::move(jobs.front());
  jobs.pop_front();
  held.unlock();
  notfull.notify_one();
  return job;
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
