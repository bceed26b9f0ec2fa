/*
 * Hands work to the workers from four deques under one mutex: archives, record batches, member
 * batches and batches of games. Only push waits for room; pushmembers and pushgames refuse at
 * their bound and leave the batch with the caller. pop counts in busy the record batches it gives
 * out, and each needs one call of done: after close, an empty queue lets its waiting takers go
 * only when busy is zero.
 */
#include "tree/queue.h"

#include "convert/paths.h"

#include <algorithm>

bool isotherfolder(const memberbatch& batch, const memberjob& member) {
  if (!member.place.folder) return false;
  // Looks from the back for the last member that has a folder, so that members without one at the
  // end do not hide it.
  for (auto at = batch.rbegin(); at != batch.rend(); ++at)
    if (at->place.folder) return at->place.folder != member.place.folder;
  return false;
}

bool jobqueue::push(recordbatch&& records) {
  std::unique_lock held(lock);
  notfull.wait(held, [this] { return stopped || archives.size() + jobs.size() < capacity; });
  if (stopped) return false;
  // An archive comes alone in its batch, so the first record's kind decides for the whole batch.
  const bool archive = !records.empty() && records.front().kind == jobkind::archive;
  (archive ? archives : jobs).push_back(std::move(records));
  held.unlock();
  notempty.notify_one();
  return true;
}

bool jobqueue::pushmembers(memberbatch& batch) {
  {
    const std::lock_guard held(lock);
    // With a capacity of 4 the ninth waiting batch is refused, and before the move, so the
    // caller's batch is still whole.
    if (stopped || members.size() >= 2 * capacity) return false;
    members.push_back(std::move(batch));
  }
  batch.clear();
  notempty.notify_one();
  return true;
}

std::optional<workbatch> jobqueue::pop() {
  std::unique_lock held(lock);
  ++idle;
  notempty.wait(held, [this] {
    return stopped || !archives.empty() || !games.empty() || !members.empty() || !jobs.empty() ||
           (closed && busy == 0);
  });
  --idle;
  if (stopped) return std::nullopt;
  std::optional<workbatch> taken;
  if (!games.empty() && archives.empty()) {
    taken.emplace(std::move(games.front()));
    games.pop_front();
    return taken;
  }
  if (!members.empty() && archives.empty()) {
    taken.emplace(std::move(members.front()));
    members.pop_front();
    return taken;
  }
  std::deque<recordbatch>& from = !archives.empty() ? archives : jobs;
  // Reached only with the queue closed, busy at zero and all four deques empty.
  if (from.empty()) return std::nullopt;
  taken.emplace(std::move(from.front()));
  from.pop_front();
  ++busy;
  held.unlock();
  // Only push waits on notfull, and it counts archives and jobs alone, so taking games or members
  // above wakes no one.
  notfull.notify_one();
  return taken;
}

std::optional<memberbatch> jobqueue::popmembers(std::size_t above) {
  const std::lock_guard held(lock);
  if (stopped || members.size() <= above) return std::nullopt;
  std::optional<memberbatch> taken(std::move(members.front()));
  members.pop_front();
  return taken;
}

bool jobqueue::pushgames(gamejob& batch, std::size_t most) {
  {
    const std::lock_guard held(lock);
    if (stopped || games.size() >= most) return false;
    games.push_back(std::move(batch));
  }
  notempty.notify_one();
  return true;
}

std::optional<gamejob> jobqueue::popgames() {
  const std::lock_guard held(lock);
  if (stopped || games.empty()) return std::nullopt;
  std::optional<gamejob> taken(std::move(games.front()));
  games.pop_front();
  return taken;
}

void jobqueue::done() {
  bool last = false;
  {
    const std::lock_guard held(lock);
    // When close comes after the last done, its own notify_all wakes the takers.
    last = --busy == 0 && closed;
  }
  if (last) notempty.notify_all();
}

bool jobqueue::anyidle() {
  const std::lock_guard held(lock);
  return idle > 0;
}

void jobqueue::close() {
  {
    std::lock_guard held(lock);
    closed = true;
  }
  notempty.notify_all();
}

std::vector<memberbatch> jobqueue::stop() {
  std::vector<memberbatch> dropped;
  // Dropped once the lock is let go: the last batch of a record releases its
  // charge.
  std::deque<gamejob> split;
  {
    std::lock_guard held(lock);
    stopped = true;
    archives.clear();
    jobs.clear();
    for (memberbatch& batch : members) dropped.push_back(std::move(batch));
    members.clear();
    split.swap(games);
  }
  notempty.notify_all();
  notfull.notify_all();
  return dropped;
}

bool batchsender::flush() {
  if (batch.empty()) return true;
  const bool taken = queue.push(std::move(batch));
  batch.clear();
  return taken;
}

bool batchsender::send(recordjob&& job) {
  if (job.kind == jobkind::archive) {
    if (!flush()) return false;
    recordbatch alone;
    alone.push_back(std::move(job));
    return queue.push(std::move(alone));
  }
  const std::string_view jobfolder = splitpath(job.path).prefix;
  if (!batch.empty() && jobfolder != folder && !flush()) return false;
  if (batch.empty()) folder = jobfolder;
  batch.push_back(std::move(job));
  ++found;
  // With 4 workers, 1000 found give a limit of 250, and 2000 or more give 500.
  const std::uint64_t most = std::clamp<std::uint64_t>(found / workers, 1, 500);
  return batch.size() < most || flush();
}
