#include "tree/run.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "convert/fdwrite.h"
#include "convert/outputfile.h"
#include "tree/cpus.h"
#include "tree/finalfile.h"
#include "tree/memorylimit.h"
#include "tree/progress.h"
#include "tree/report.h"
#include "tree/reportfile.h"
#include "tree/runstate.h"
#include "tree/sendrecords.h"
#include "tree/sink.h"
#include "tree/startrecords.h"
#include "tree/tell.h"
#include "tree/worker.h"

namespace {

// Takes the number of workers; raises this process's limit on open
// descriptors to its hard limit and gives how many batches of records may
// wait in the queue (and twice as many of members): twice the workers, fewer
// where the limit is low. Every folder the walk is in and every folder of a
// batch of records in flight holds a descriptor (two under --into), a batch
// of members one, each worker a few more, and a worker reading an archive
// the folder made for it and those on the way to the member read, as the
// walk holds its own; past the limit a folder that cannot be opened is an
// error like any other.
std::size_t queuecapacity(unsigned workers) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 2 * std::size_t{workers};
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Room for the walk's stack of folders, the streams and each worker's own,
  // an archive's folders eight deep among them.
  const rlim_t reserved = 256 + rlim_t{16} * workers;
  // A batch of records queued holds two, and the two of members beside it one each.
  const rlim_t room = limit.rlim_cur > reserved ? (limit.rlim_cur - reserved) / 4 : 1;
  return static_cast<std::size_t>(std::clamp<rlim_t>(room, 1, rlim_t{2} * workers));
}

double elapsed(const runstate& run) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
}

// Takes the run and the signals to wait for; waits for SIGINT, SIGTERM and
// SIGHUP, which stop the run, and redraws the progress line ten times a
// second, until the run is finished and the wake-up signal comes.
void watch(runstate& run, sigset_t waited) {
  const timespec tick{0, 100'000'000};
  while (!run.finished) {
    if (run.progress) {
      const std::lock_guard held(run.speaking);
      if (run.stderrerror == 0)
        run.stderrerror =
            drawprogress(run.line, progressline(run.counts.done, run.counts.found, elapsed(run)));
    }
    const int got = sigtimedwait(&waited, nullptr, &tick);
    if ((got == SIGINT || got == SIGTERM || got == SIGHUP) && run.stopsignal == 0) {
      run.stopsignal = got;
      // The members dropped release their charges as they go.
      run.queue.stop();
    }
  }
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

// The thread that takes the signals, and how it is woken to end.
struct watcher {
  std::thread thread;
  int wakeup = 0;
};

// Takes the run, the signals blocked and the wake-up signal; starts the
// watcher first, so that a stop ends even the wait for a FIFO report's
// reader. Without it no signal could stop the run: gives false, told.
bool startwatcher(runstate& run, watcher& watching, const sigset_t& blocked, int wakeup) {
  watching.wakeup = wakeup;
  try {
    watching.thread = std::thread(watch, std::ref(run), blocked);
  } catch (...) {
    writeall(2, makemessage("could not start the thread that takes signals: " + threadfailure()));
    return false;
  }
  return true;
}

// Takes the run and its watcher; ends the watcher.
void endwatcher(runstate& run, watcher& watching) {
  run.finished = true;
  pthread_kill(watching.thread.native_handle(), watching.wakeup);
  watching.thread.join();
}

// Takes the run, the options and the pack's file; opens the report and the
// pack before anything is read, so that a FILE that cannot be written stops
// the run at once (they get their names at the end). Gives false, told,
// when one cannot be opened.
bool openoutputs(runstate& run, const treeoptions& options, finalfile& packfile) {
  const mode_t mode = outputmode();
  const auto stopped = [&run] { return run.stopsignal != 0; };
  if (!options.report.empty()) {
    const int failure = openreport(run.report, options.report, mode, stopped);
    if (failure != 0 && run.stopsignal == 0) {
      tell(run, makemessage(options.report + ": " + describefinal(failure)));
      return false;
    }
    run.reporting = failure == 0;
    run.keepread = run.reporting && !run.report.out.temporary.empty();
  }
  run.pack = options.pack;
  if (options.pack.empty() || run.stopsignal != 0) return true;
  const int failure = openfinal(packfile, options.pack, mode, stopped);
  if (failure != 0 && run.stopsignal == 0) {
    tell(run, makemessage(options.pack + ": " + describefinal(failure)));
    return false;
  }
  run.sink = sinkkind::pack;
  // Spill files go beside the pack, or for a pack written through (a FIFO, a
  // device, standard output) in the temporary folder.
  run.spillbeside = getspillbeside(options.pack, packfile.temporary.empty());
  run.keepread = run.keepread || !packfile.temporary.empty();
  // What the report says of the pack's games is true only once the pack has
  // its name: a report written through waits for it.
  run.report.held = run.reporting && run.report.out.temporary.empty();
  return true;
}

// Takes the run and where the threads go; starts the workers, telling how
// many of them could not start. Gives false when none could.
bool startworkers(runstate& run, std::vector<std::thread>& workers) {
  if (run.sink == sinkkind::pack) {
    run.slots.resize(run.workers);
    for (std::size_t k = 0; k < run.workers; ++k) {
      run.slots[k].rows.worker = k;
      run.slots[k].held = charge(run.budget);
    }
  }
  run.read.resize(run.keepread ? run.workers : 0);
  workers.reserve(run.workers);
  std::string failure;
  for (unsigned k = 0; k < run.workers && failure.empty(); ++k) {
    try {
      workers.emplace_back(work, std::ref(run), std::size_t{k});
    } catch (...) {
      failure = threadfailure();
    }
  }
  if (!failure.empty())
    tell(run, makemessage("started " + std::to_string(workers.size()) + " of " +
                          std::to_string(run.workers) + " worker threads: " + failure));
  return !workers.empty();
}

// Takes the run and a file's identity; gives whether a worker opened that
// file as a record.
bool wasread(const runstate& run, const recordid& file) {
  for (const auto& read : run.read)
    if (std::find(read.begin(), read.end(), file) != read.end()) return true;
  return false;
}

// Takes the run, once the workers are done, the options and the pack's
// file; writes the pack and the report and gives them their names, telling
// what failed. A stopped run writes no pack: FILE keeps what it held, the
// temporary file goes with its holder. Nor does a pack or a report replace
// a record it read. Gives 1 when something failed, else 0. The caller holds
// run.speaking.
int finishoutputs(runstate& run, const treeoptions& options, finalfile& packfile) {
  int status = 0;
  bool packed = options.pack.empty();
  if (!options.pack.empty() && run.stopsignal == 0) {
    if (const auto replaced = getreplaced(packfile); replaced && wasread(run, *replaced)) {
      tellheld(run, makemessage("--pack " + options.pack + ": is read by this run"));
      status = 1;
    } else if (const int failure = finishfinal(packfile, writepackslots(run, packfile.file.get()));
               failure != 0) {
      tellheld(run, makemessage(options.pack + ": " + describefinal(failure)));
      status = 1;
    } else {
      packed = true;
    }
  }
  run.slots.clear();
  run.spills.clear();
  // The report names the pack as the output of its games: without the pack
  // it is not written either, and keeps what it held.
  if (run.reporting && !packed) {
    dropreport(run.report);
    tellheld(run, makemessage("--report " + options.report + ": not written, as --pack " +
                              options.pack + " was not"));
    status = 1;
  } else if (run.reporting) {
    if (const auto replaced = getreplaced(run.report); replaced && wasread(run, *replaced)) {
      tellheld(run, makemessage("--report " + options.report + ": is read by this run"));
      status = 1;
    } else if (const int failure = finishreport(run.report); failure != 0) {
      tellheld(run, makemessage(options.report + ": " + describefinal(failure)));
      status = 1;
    }
  }
  return status;
}

// Takes the run, the options and the status so far; tells the summary and
// gives the exit status. The caller holds run.speaking.
int summarise(runstate& run, const treeoptions& options, int status) {
  tally counts;
  bool failed = run.counts.unsearched > 0;
  for (std::size_t k = 0; k < outcomecount; ++k) {
    counts.records[k] = run.counts.records[k];
    if (counts.records[k] > 0 && describe(static_cast<outcome>(k)).failure) failed = true;
  }
  counts.unsearched = run.counts.unsearched;
  counts.unreadarchives = run.counts.unreadarchives;
  if (counts.unreadarchives > 0) failed = true;
  counts.games = !options.pack.empty();
  counts.examined = run.counts.done;
  if (options.pack.empty()) counts.several = run.counts.several;
  counts.illegal = run.counts.illegal;
  counts.duplicates = run.counts.duplicates;
  counts.cut = run.counts.cut;
  std::string summary = summaryline(counts, elapsed(run), run.stopsignal);
  if (options.shard)
    summary.insert(0, "shard " + std::to_string(options.shard->index) + "/" +
                          std::to_string(options.shard->count) + ": ");
  if (options.quiet == 0) tellheld(run, summary);
  if (failed || run.stderrerror != 0) status = 1;
  if (run.stopsignal != 0) status = 128 + run.stopsignal;
  return status;
}

}  // namespace

int runtree(const treeoptions& options, const sigset_t& blocked, int wakeup) {
  const unsigned jobs = options.jobs != 0 ? options.jobs : defaultjobs();
  runstate run(queuecapacity(jobs), options.memory != 0 ? options.memory : defaultbudget(), jobs);
  run.progress = options.quiet == 0 && isatty(2) == 1;
  run.hiderefusals = options.quiet >= 2;
  run.defaultsize = options.defaultsize == 9    ? 1
                    : options.defaultsize == 13 ? 2
                    : options.defaultsize == 19 ? 3
                                                : 0;
  watcher watching;
  if (!startwatcher(run, watching, blocked, wakeup)) return 1;
  finalfile packfile;
  if (!openoutputs(run, options, packfile)) {
    endwatcher(run, watching);
    return 1;
  }
  std::vector<std::thread> workers;
  // Stopped while the report waited for its reader: nothing is begun.
  if (run.stopsignal == 0) {
    if (options.pack.empty()) run.startrecords = getstartrecords(options.paths);
    if (!startworkers(run, workers)) {
      endwatcher(run, watching);
      return 1;
    }
    sendrecords(run, options, static_cast<unsigned>(workers.size()));
  }
  run.queue.close();
  for (std::thread& worker : workers) worker.join();
  endwatcher(run, watching);
  const std::lock_guard held(run.speaking);
  return summarise(run, options, finishoutputs(run, options, packfile));
}
