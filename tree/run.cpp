#include "tree/run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "convert/claims.h"
#include "convert/convertfile.h"
#include "convert/fdwrite.h"
#include "convert/outputfile.h"
#include "convert/paths.h"
#include "facts/gametrees.h"
#include "tree/budget.h"
#include "tree/cpus.h"
#include "tree/finalfile.h"
#include "tree/pack.h"
#include "tree/place.h"
#include "tree/pool.h"
#include "tree/progress.h"
#include "tree/report.h"
#include "tree/reportfile.h"

namespace {

using clock_ = std::chrono::steady_clock;

// What the walk, the workers and the watcher share: the queue, the counters,
// the claims and the streams, each behind its own lock.
struct shared {
  shared(std::size_t capacity, std::uint64_t memory) : queue(capacity), budget(memory) {}

  jobqueue queue;
  memorybudget budget;

  std::atomic<std::uint64_t> found{0};
  std::atomic<std::uint64_t> done{0};
  // Records by what became of them, at countslot.
  std::array<std::atomic<std::uint64_t>, outcomecount> records{};
  std::atomic<std::uint64_t> unsearched{0};
  // Without --pack, the records that held two or more game trees.
  std::atomic<std::uint64_t> several{0};
  // The --pack FILE, the output of every converted game; "" without it.
  std::string pack;
  // With --pack, the rows of each worker, by worker.
  std::vector<packrows> parts;

  std::mutex claimlock;
  claimtable claims;
  // The records each worker opened, by worker: kept only while the report
  // or the pack is to be renamed at the end, which must not replace any of
  // them.
  std::vector<std::vector<recordid>> read;
  bool keepread = false;
  // Told whenever a claim is settled, for a worker that found its record's
  // output being placed by another.
  std::condition_variable claimsettled;

  // Standard error, the progress line on it and the report.
  std::mutex speaking;
  terminalline line;
  bool progress = false;
  int stderrerror = 0;
  reportfile report;
  bool reporting = false;

  std::atomic<bool> finished{false};
  std::atomic<int> stopsignal{0};
  clock_::time_point start = clock_::now();
};

// Takes the number of workers; raises this process's limit on open
// descriptors to its hard limit and gives how many batches may wait in the
// queue: twice the workers, fewer where the limit is low. Every folder the
// walk is in and every folder of a batch in flight holds a descriptor (two
// under --into), each worker a few more; past the limit a folder that cannot
// be opened is an error like any other.
std::size_t queuecapacity(unsigned workers) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2 * std::size_t{workers};
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Room for the walk's stack of folders, the streams and each worker's own.
  const rlim_t reserved = 256 + rlim_t{8} * workers;
  const rlim_t room = limit.rlim_cur > reserved ? (limit.rlim_cur - reserved) / 2 : 1;
  return static_cast<std::size_t>(std::clamp<rlim_t>(room, 1, rlim_t{2} * workers));
}

double elapsed(const shared& s) {
  return std::chrono::duration<double>(clock_::now() - s.start).count();
}

// Takes the shared state and a message; prints it on standard error in place
// of the progress line. The caller holds s.speaking.
void say(shared& s, std::string_view message) {
  if (s.progress && s.stderrerror == 0) s.stderrerror = clearprogress(s.line);
  if (s.stderrerror == 0) s.stderrerror = writeall(2, message);
}

void count(shared& s, outcome what) {
  ++s.records[countslot(what)];
  ++s.done;
}

void convertone(shared& s, const convertoptions& options, foldercache& folders,
                std::uint64_t& charged, const recordjob& job);

// Takes the shared state, a record's path, its output path and what became of
// it; says so, in a message and the report, and counts it.
void tell(shared& s, std::string_view record, std::string_view output, const fileoutcome& result) {
  const std::string message = messageline(record, output, result);
  if (!message.empty() || s.reporting) {
    const std::lock_guard held(s.speaking);
    if (!message.empty()) say(s, message);
    if (s.reporting) addreport(s.report, reportline(record, output, result));
  }
  count(s, result.what);
}

void packone(shared& s, packrows& rows, const convertoptions& options, std::uint64_t& charged,
             const recordjob& job);

// Takes the shared state, the board-size code of a record with no SZ[ (0
// for none) and the worker's number; converts the records of the batches it
// takes, or with --pack adds them to its rows, until the queue is closed and
// empty, or stopped.
void work(shared& s, int defaultsize, std::size_t worker) {
  packrows* const rows = s.parts.empty() ? nullptr : &s.parts[worker];
  // What the record this worker converts holds of the budget: admitted once
  // it is open and its size known, before it is loaded.
  std::uint64_t charged = 0;
  // Records come in batches of one folder: a start PATH's output folder is
  // opened once, and an unlisted folder's state is kept, for the batch.
  foldercache folders;
  convertoptions options;
  options.defaultsize = defaultsize;
  options.place.folders = &folders;
  // A record found twice may be converted by two workers at once: the later
  // one waits for the first one's placing to end, and says what it said.
  options.place.claimoutput = [&s](const outputid& output, const recordid& record) {
    std::unique_lock held(s.claimlock);
    for (;;) {
      const claimanswer answer = claimoutput(s.claims, output, record);
      if (answer.what != claim::placing) return answer;
      s.claimsettled.wait(held);
    }
  };
  options.place.settleclaim = [&s](const outputid& output, int error) {
    {
      const std::lock_guard held(s.claimlock);
      settleclaim(s.claims, output, error);
    }
    s.claimsettled.notify_all();
  };
  // A claim given back may be what another worker waits on.
  options.place.releaseoutput = [&s](const outputid& output, const recordid& record) {
    {
      const std::lock_guard held(s.claimlock);
      releaseclaim(s.claims, output, record);
    }
    s.claimsettled.notify_all();
  };
  // The charge is what convertfile says loading the record will cost: the
  // loaded text and the bound on the output, never less than that bound's
  // fixed part, so a charge held is never 0.
  options.beforeload = [&s, &charged](std::uint64_t charge) {
    charged = charge;
    admit(s.budget, charged);
  };
  // A record of several game trees converts as sgfnum converts it, in effect
  // its first game; the summary says how many there were.
  if (rows == nullptr)
    options.afterload = [&s](std::span<const unsigned char> text) {
      if (isseveralgames(text)) ++s.several;
    };
  if (s.keepread)
    options.opened = [&read = s.read[worker]](const recordid& record) { read.push_back(record); };
  // A FIFO given as a PATH waits for its writer, but not past a stop.
  convertoptions fifooptions = options;
  fifooptions.fifo = {true, [&s] { return s.stopsignal != 0; }};
  while (auto batch = s.queue.pop()) {
    for (const recordjob& record : *batch) {
      if (s.stopsignal != 0) break;
      const convertoptions& chosen = record.fifo ? fifooptions : options;
      if (rows != nullptr)
        packone(s, *rows, chosen, charged, record);
      else
        convertone(s, chosen, folders, charged, record);
    }
  }
}

// Takes the worker's folder cache, a record and its output path; gives where
// its output goes, and the errno of a folder that could not be made or
// opened, or 0.
std::pair<outputplace, int> whereoutput(foldercache& folders, const recordjob& job,
                                        const std::string& outputpath) {
  outputplace where;
  where.name = splitpath(outputpath).name;
  where.seen = job.seen;
  // A record named NAME.csv would be its own output.
  where.isrecord = outputpath == job.record;
  int error = 0;
  if (job.into) {
    error = job.into->error;
    where.folder = job.into->folder.get();
  } else if (job.from) {
    where.folder = job.from.get();
  } else {
    where.folder = cachedfolder(folders, splitpath(outputpath).folder, error);
  }
  return {where, error};
}

// Takes the shared state, the conversion's options, the worker's folder
// cache and charge, and a record; converts it, releasing its charge once
// done, says what became of it and counts it.
// Takes a record; gives where it is opened: a record found in a folder is
// opened there, by its name.
recordplace placeof(const recordjob& job) {
  return job.from ? recordplace{job.from->fd.get(),
                                job.record.c_str() + splitpath(job.record).prefix.size(), job.link}
                  : recordplace{AT_FDCWD, job.record.c_str(), true};
}

void convertone(shared& s, const convertoptions& options, foldercache& folders,
                std::uint64_t& charged, const recordjob& job) {
  const std::string output = getoutputpath(job);
  const auto [where, outputerror] = whereoutput(folders, job, output);
  const fileoutcome result = outputerror != 0 ? fileoutcome{outcome::unwritten, outputerror}
                                              : convertfile(placeof(job), where, options);
  if (charged != 0) {
    release(s.budget, charged);
    charged = 0;
  }
  tell(s, job.record, output, result);
}

// A game's outcome code in the pack (0 converted, 1 board size, 2 first
// move, 3 move list) as the outcome the report and the summary know.
constexpr std::array<outcome, 4> gameoutcomes{outcome::converted, outcome::boardsize,
                                              outcome::firstmove, outcome::movelist};

// Takes the shared state, the worker's pack rows, the conversion's options,
// the worker's charge and a record; loads it once and adds its games to the
// rows, dropping its text and releasing its charge once they are in, and says
// what became of each game ("PATH#N" for game N of a record of several) and
// counts them. A record that cannot be loaded, or no memory for its games, is
// one line, as without --pack.
void packone(shared& s, packrows& rows, const convertoptions& options, std::uint64_t& charged,
             const recordjob& job) {
  std::optional<fileoutcome> failure;
  std::size_t games = 0;
  {
    const loadedfile file = loadfile(placeof(job), options.beforeload, options.fifo);
    // A record whose status could not be read has no identity to give.
    if (options.opened && file.record.inode != 0) options.opened(file.record);
    failure = file.failure;
    if (!failure) {
      try {
        games = packrecord(rows, job.record, {file.loaded.text.get(), file.loaded.length},
                           options.defaultsize);
      } catch (const std::bad_alloc&) {
        failure = fileoutcome{outcome::unreadable, ENOMEM};
      }
    }
  }
  if (charged != 0) {
    release(s.budget, charged);
    charged = 0;
  }
  // Said and reported together, under one lock: a record's games stay
  // together in the messages and the report.
  std::string messages, lines;
  const auto note = [&](std::string_view name, const fileoutcome& result) {
    messages += messageline(name, s.pack, result);
    if (s.reporting) lines += reportline(name, s.pack, result);
    ++s.records[countslot(result.what)];
  };
  if (failure) {
    note(job.record, *failure);
  } else {
    std::string name;
    for (std::size_t g = rows.games.size() - games; g < rows.games.size(); ++g) {
      const packgame& game = rows.games[g];
      name = job.record;
      if (games > 1) {
        name += '#';
        name += std::to_string(game.game);
      }
      note(name, {gameoutcomes[static_cast<std::size_t>(game.codes.outcome)]});
    }
  }
  if (!messages.empty() || !lines.empty()) {
    const std::lock_guard held(s.speaking);
    if (!messages.empty()) say(s, messages);
    if (!lines.empty()) addreport(s.report, lines);
  }
  ++s.done;
}

// Waits for SIGINT, SIGTERM and SIGHUP, which stop the run, and redraws the
// progress line ten times a second, until the run is finished and the
// wake-up signal comes.
void watch(shared& s, sigset_t waited) {
  const timespec tick{0, 100'000'000};
  while (!s.finished) {
    if (s.progress) {
      const std::lock_guard held(s.speaking);
      if (s.stderrerror == 0)
        s.stderrerror = drawprogress(s.line, progressline(s.done, s.found, elapsed(s)));
    }
    const int got = sigtimedwait(&waited, nullptr, &tick);
    if ((got == SIGINT || got == SIGTERM || got == SIGHUP) && s.stopsignal == 0) {
      s.stopsignal = got;
      s.queue.stop();
    }
  }
}

// Takes the shared state and a file's identity; gives whether a worker
// opened that file as a record.
bool wasread(const shared& s, const recordid& file) {
  for (const auto& read : s.read)
    if (std::find(read.begin(), read.end(), file) != read.end()) return true;
  return false;
}

// Takes nothing, called while the exception of a thread that could not
// start is handled; gives the system's reason for it.
std::string threadfailure() {
  try {
    throw;
  } catch (const std::system_error& failure) {
    return std::strerror(failure.code().value());
  } catch (const std::bad_alloc&) {
    return std::strerror(ENOMEM);
  }
}

}  // namespace

int runtree(const treeoptions& options, const sigset_t& blocked, int wakeup) {
  const unsigned jobs = options.jobs != 0 ? options.jobs : defaultjobs();
  shared s(queuecapacity(jobs), options.memory != 0 ? options.memory : defaultbudget());
  const mode_t mode = outputmode();
  s.progress = !options.quiet && isatty(2) == 1;

  // The watcher first, so that a stop ends even the wait for a FIFO
  // report's reader. Without it no signal could stop the run.
  std::thread watcher;
  try {
    watcher = std::thread(watch, std::ref(s), blocked);
  } catch (...) {
    writeall(2, makemessage("could not start the thread that takes signals: " + threadfailure()));
    return 1;
  }
  const auto endwatch = [&] {
    s.finished = true;
    pthread_kill(watcher.native_handle(), wakeup);
    watcher.join();
  };

  if (!options.report.empty()) {
    const int failure =
        openreport(s.report, options.report, mode, [&s] { return s.stopsignal != 0; });
    if (failure != 0 && s.stopsignal == 0) {
      {
        const std::lock_guard held(s.speaking);
        say(s, makemessage(options.report + ": " + std::strerror(failure)));
      }
      endwatch();
      return 1;
    }
    s.reporting = failure == 0;
    s.keepread = s.reporting && !s.report.out.temporary.empty();
  }
  // The pack is opened before anything is read, so that a FILE that cannot
  // be written stops the run at once; it gets its name at the end.
  s.pack = options.pack;
  finalfile packfile;
  if (!options.pack.empty() && s.stopsignal == 0) {
    const int failure = openfinal(packfile, options.pack, mode, [&s] { return s.stopsignal != 0; });
    if (failure != 0 && s.stopsignal == 0) {
      {
        const std::lock_guard held(s.speaking);
        say(s, makemessage(options.pack + ": " + std::strerror(failure)));
      }
      endwatch();
      return 1;
    }
    s.parts.resize(jobs);
    s.keepread = s.keepread || !packfile.temporary.empty();
  }

  std::vector<std::thread> workers;
  // Stopped while the report waited for its reader: nothing is begun.
  if (s.stopsignal == 0) {
    // The board-size code of a record with no SZ[, from its lines.
    const int defaultsize = options.defaultsize == 9    ? 1
                            : options.defaultsize == 13 ? 2
                            : options.defaultsize == 19 ? 3
                                                        : 0;
    s.read.resize(s.keepread ? jobs : 0);
    workers.reserve(jobs);
    std::string failure;
    for (unsigned k = 0; k < jobs && failure.empty(); ++k) {
      try {
        workers.emplace_back(work, std::ref(s), defaultsize, std::size_t{k});
      } catch (...) {
        failure = threadfailure();
      }
    }
    if (!failure.empty()) {
      {
        const std::lock_guard held(s.speaking);
        say(s, makemessage("started " + std::to_string(workers.size()) + " of " +
                           std::to_string(jobs) + " worker threads: " + failure));
      }
      if (workers.empty()) {
        endwatch();
        return 1;
      }
    }

    batchsender sender(s.queue, static_cast<unsigned>(workers.size()), s.found);
    placer placing = startplacing(options.into, options.shard.value_or(shardselection{}));
    walktrees(options.paths, [&](const walkentry& entry) {
      // Looked at for every folder and entry, so that a walk that finds no
      // record to send stops as soon as one that does.
      if (s.stopsignal != 0) return walkstep::stop;
      // A listed path that is not there is a record that cannot be read (of
      // the shard its file name is in, as a record PATH is); a PATH of the
      // command line, a folder not searched.
      if (entry.kind == entrykind::unfound && entry.start < options.listed) {
        const shardselection shard = options.shard.value_or(shardselection{});
        if (shard.count > 1 && shardof(filename(entry.path), shard.count) != shard.index)
          return walkstep::next;
        ++s.found;
        tell(s, entry.path, "", fileoutcome{outcome::unopened, entry.error});
        return walkstep::next;
      }
      if (entry.kind == entrykind::error || entry.kind == entrykind::unfound) {
        ++s.unsearched;
        const std::lock_guard held(s.speaking);
        say(s, makemessage(std::string(entry.path) + ": " + std::strerror(entry.error)));
        return walkstep::next;
      }
      placement placed = placeentry(placing, entry);
      if (placed.notrecord) {
        // Counted as a PATH that could not be searched is.
        ++s.unsearched;
        const std::lock_guard held(s.speaking);
        say(s, makemessage(std::string(entry.path) + ": not a record or a folder"));
      }
      if (placed.record && !sender.send(std::move(*placed.record))) return walkstep::stop;
      return placed.step;
    });
    sender.flush();
  }
  s.queue.close();
  for (auto& worker : workers) worker.join();
  endwatch();

  int status = 0;
  const std::lock_guard held(s.speaking);
  // A stopped run writes no pack: FILE keeps what it held, the temporary
  // file goes with its holder. Nor does a pack replace a record it holds.
  if (!options.pack.empty() && s.stopsignal == 0) {
    if (const auto replaced = getreplaced(packfile); replaced && wasread(s, *replaced)) {
      say(s, makemessage("--pack " + options.pack + ": is read by this run"));
      status = 1;
    } else if (const int failure = finishpack(packfile, s.parts); failure != 0) {
      say(s, makemessage(options.pack + ": " + std::strerror(failure)));
      status = 1;
    }
  }
  s.parts = {};
  if (s.reporting) {
    if (const auto replaced = getreplaced(s.report); replaced && wasread(s, *replaced)) {
      say(s, makemessage("--report " + options.report + ": is read by this run"));
      status = 1;
    } else if (const int failure = finishreport(s.report); failure != 0) {
      say(s, makemessage(options.report + ": " + std::strerror(failure)));
      status = 1;
    }
  }
  tally counts;
  bool failed = s.unsearched > 0;
  for (std::size_t k = 0; k < outcomecount; ++k) {
    counts.records[k] = s.records[k];
    if (counts.records[k] > 0 && describe(static_cast<outcome>(k)).failure) failed = true;
  }
  counts.unsearched = s.unsearched;
  counts.games = !options.pack.empty();
  counts.examined = s.done;
  if (options.pack.empty()) counts.several = s.several;
  std::string summary = summaryline(counts, elapsed(s), s.stopsignal);
  if (options.shard)
    summary.insert(0, "shard " + std::to_string(options.shard->index) + "/" +
                          std::to_string(options.shard->count) + ": ");
  if (!options.quiet) say(s, summary);
  if (failed || s.stderrerror != 0) status = 1;
  if (s.stopsignal != 0) status = 128 + s.stopsignal;
  return status;
}
