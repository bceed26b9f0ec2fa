#include "tree/worker.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "convert/convertfile.h"
#include "convert/getnewname.h"
#include "convert/paths.h"
#include "sources/archive.h"
#include "sources/decodercharge.h"
#include "tree/place.h"
#include "tree/report.h"
#include "tree/sink.h"
#include "tree/tell.h"

namespace {

// What one worker keeps from record to record.
struct worker {
  worker(runstate& state, std::size_t index);
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  runstate& run;
  sink to;
  // The records this worker opened, when the run keeps them; null when not.
  std::vector<recordid>* read = nullptr;
  // A FIFO given as a PATH waits for its writer, but not past a stop.
  fifowait fifo;
  // While a charge waits for room: members queued, whose charges are held,
  // are converted meanwhile, and idle rows spilled, so that no worker waits
  // on charges that only waiting workers could release.
  std::function<bool()> help;
};

// Takes a worker and a file it opened as a record; keeps it when the run
// keeps what it read.
void noteread(worker& w, const recordid& file) {
  if (w.read != nullptr) w.read->push_back(file);
}

void takemembers(worker& w, memberbatch& batch);

// Takes a worker and a count; takes the oldest batch of members queued when
// more than that many are, and has them taken. Gives whether it did.
bool helpwith(worker& w, std::size_t above) {
  std::optional<memberbatch> batch = w.run.queue.popmembers(above);
  if (!batch) return false;
  takemembers(w, *batch);
  return true;
}

// Takes a worker; takes the oldest batch of a split record's games queued,
// and packs it. Gives whether it did.
bool helpwithgames(worker& w) {
  std::optional<gamejob> games = w.run.queue.popgames();
  if (!games) return false;
  takegames(w.to, *games);
  return true;
}

worker::worker(runstate& state, std::size_t index) : run(state), to(state, index) {
  if (run.keepread) read = &run.read[index];
  fifo = {true, [this] { return run.stopsignal != 0; }};
  // Outputs waiting for their folder's gate hold their records' charges.
  help = [this] {
    return spillidle(run) || placewaiting(to) || helpwithgames(*this) || helpwith(*this, 0);
  };
}

// Takes a record; gives where it is opened: a record found in a folder is
// opened there, by its name.
recordplace placeof(const recordjob& job) {
  return job.from ? recordplace{job.from->fd.get(),
                                job.path.c_str() + splitpath(job.path).prefix.size(), job.link}
                  : recordplace{AT_FDCWD, job.path.c_str(), true};
}

// Takes the worker, a record and its output path; gives where the record
// goes: its output's folder (beside it, in its folder's mirror under
// --into, or for a start PATH the folder its path names) and name.
destination aimrecord(worker& w, const recordjob& job, const std::string& output) {
  destination where;
  where.name = job.path;
  where.duplicate = job.duplicate;
  if (w.to.slot != nullptr) {
    where.output = w.run.pack;
    return where;
  }
  where.output = output;
  where.where.name = splitpath(output).name;
  where.where.seen = job.seen;
  // A record named NAME.csv would be its own output.
  where.where.isrecord = output == job.path;
  if (job.into) {
    where.error = job.into->error;
    where.folder = &job.into->folder;
  } else if (job.from) {
    where.folder = &job.from;
  } else {
    cachedfolder(w.to.folders, splitpath(output).folder, where.error);
    where.folder = &w.to.folders.folder;
  }
  where.where.folder = where.folder->get();
  return where;
}

// Takes a run; gives whether its records are loaded raw, their bytes as
// written to their end: the pack finds the games there, cuts each at its own
// first 0xFF, reads its root texts as written and upper-cases the rest.
bool loadsraw(const runstate& run) { return run.sink == sinkkind::pack; }

// Takes a worker and a record file; loads it, its charge started once it is
// open and its size known, before it is loaded. A large record's pages are
// first touched by as many threads as the run has workers: the others wait
// for its games meanwhile, or take little from this.
loadedrecord loadplain(worker& w, const recordjob& job) {
  loadedrecord record = loadfile(
      placeof(job), [&w](std::uint64_t cost) { return startcharge(w.run.budget, cost, w.help); },
      job.fifo ? w.fifo : fifowait{}, loadsraw(w.run), w.run.workers);
  // A record whose status could not be read has no identity to give.
  if (record.record.inode != 0) noteread(w, record.record);
  return record;
}

// Takes a worker and a compressed record; opens it and reads its record
// through libarchive, the decompressor's charge held while it is open, its
// record's beside it.
loadedrecord loadcompressed(worker& w, const recordjob& job) {
  const openedrecord opened = openrecord(placeof(job));
  if (opened.failure) {
    loadedrecord failed;
    failed.failure = opened.failure;
    return failed;
  }
  const recordid file{opened.info.st_dev, opened.info.st_ino, 0};
  noteread(w, file);
  const charge decoder = startcharge(w.run.budget, readdecodercharge(opened.file.get()), w.help);
  archiveoptions options;
  options.startload = [&w, &decoder](std::uint64_t bytes) {
    return startcharge(w.run.budget, bytes, w.help, decoder.bytes());
  };
  options.raw = loadsraw(w.run);
  loadedrecord record = readcompressed(opened.file.get(), options);
  record.record = file;
  return record;
}

// Takes a worker and a record or compressed record; loads it, unless its
// output cannot be placed, and has the sink take it.
void takejob(worker& w, const recordjob& job) {
  const std::string output = w.to.slot == nullptr ? getoutputpath(job) : std::string();
  const destination where = aimrecord(w, job, output);
  if (const auto refused = refuseoutput(w.to, where, job.into != nullptr)) {
    refuserecord(w.to, where, *refused);
    return;
  }
  takerecord(w.to, where,
             job.kind == jobkind::compressed ? loadcompressed(w, job) : loadplain(w, job));
}

// Takes where a member goes; gives its output's place: in the folder made
// for it, written first when this run made that folder.
outputplace memberoutput(const memberplace& place) {
  outputplace where;
  where.folder = place.folder->folder.get();
  where.name = splitpath(place.output).name;
  where.seen = place.folder->fresh ? listed::absent : listed::unlisted;
  return where;
}

// Takes a worker and a member to place; gives where it goes.
destination aimmember(worker& w, const memberjob& member) {
  destination where;
  where.name = member.place.name;
  where.output = w.to.slot != nullptr ? std::string_view(w.run.pack) : member.place.output;
  where.error = member.place.error;
  where.duplicate = member.duplicate;
  if (w.to.slot == nullptr && member.place.folder && member.place.error == 0) {
    where.where = memberoutput(member.place);
    where.folder = &member.place.folder->folder;
  }
  return where;
}

// Takes a worker and a member; has the sink take it. One handed on before
// its stream was verified is converted and kept for its reader, unplaced
// and untold; one kept so, once its reader places it, is placed.
void takemember(worker& w, memberjob& member) {
  if (member.hold) {
    member.made = makeoutput(w.to, member.loaded);
    // Kept as long as the stream lasts: its room, reserved for the most an
    // output can take, is given back.
    member.made->output.shrink_to_fit();
    const std::shared_ptr<heldmembers> hold = std::move(member.hold);
    {
      const std::lock_guard held(hold->lock);
      hold->kept.push_back(std::move(member));
    }
    hold->changed.notify_all();
    return;
  }
  if (member.made) {
    placemade(w.to, aimmember(w, member), std::move(member.loaded), std::move(*member.made));
    return;
  }
  takerecord(w.to, aimmember(w, member), std::move(member.loaded));
}

void takemembers(worker& w, memberbatch& batch) {
  for (memberjob& member : batch) {
    if (w.run.stopsignal != 0) {
      member.loaded.held.reset();
      continue;
    }
    takemember(w, member);
  }
  placewaiting(w.to);
}

// Takes a worker and members read; queues them when some worker waits for
// work, else has them taken itself (every worker is busy: handing them on
// would only move them between busy threads). The queue bounds the batches
// of members it holds; past that the reader takes them itself.
void sendmembers(worker& w, memberbatch& batch) {
  if (batch.empty()) return;
  if (!w.run.queue.anyidle()) {
    takemembers(w, batch);
    batch.clear();
    return;
  }
  // A queue full of members (each batch holds a folder open) or stopped:
  // taken here, which a stop makes dropping them.
  if (!w.run.queue.pushmembers(batch)) {
    takemembers(w, batch);
    batch.clear();
    return;
  }
  offerhelp(w.run.budget);
}

// Takes a worker and a member with the batch it goes into; sends the batch
// first when the member goes into another folder (a batch holds the members
// of one folder, the one folder it holds open) or the batch is full: single
// members while few were read, then larger batches, as a folder's records.
void addmember(worker& w, memberbatch& pending, memberjob&& member, std::uint64_t count) {
  if (isotherfolder(pending, member)) sendmembers(w, pending);
  pending.push_back(std::move(member));
  if (pending.size() >= std::clamp<std::uint64_t>(count / w.run.workers, 1, 64))
    sendmembers(w, pending);
}

// A member's names as stored and as made safe (nothing when unsafe).
using membernames = std::pair<std::string, std::optional<std::string>>;

// The members of one compressed tar handed on before its stream was
// verified: without --pack kept by the workers that convert them, with their
// names by their place in the archive; with it held here, unconverted.
struct unverified {
  std::shared_ptr<heldmembers> hold = std::make_shared<heldmembers>();
  std::vector<membernames> names;
  memberbatch unconverted;
  std::uint64_t bytes = 0;  // what they hold of the budget
};

// Takes the run; gives how much of the budget the members handed on before
// their streams were verified may hold, of all archives together: half, so
// that the records and members being converted meanwhile keep the other
// half, and an archive past it is read twice rather than waited on.
std::uint64_t unverifiedshare(const runstate& run) { return run.budget.limit / 2; }

// Takes a worker, an archive's job, the folders its members go into, a
// member read, its number and what the archive's unverified members hold;
// gives it as a member to take: its output's folder made (with --pack, when
// not loaded or before its stream is verified, named only).
memberjob makemember(worker& w, const recordjob& job, archivefolders& folders, archivemember&& read,
                     const recordid& record) {
  memberjob member;
  // A member whose name could not be had is told by the archive's path.
  if (read.loaded.failure && read.stored.empty()) {
    member.place.name = job.path;
  } else if (w.to.slot != nullptr || read.loaded.failure) {
    member.place.name = getmembername(job.path, read.stored, read.safe);
  } else if (!read.verified) {
    // No folder is made before the stream is verified.
    member.place.name = getmembername(job.path, read.stored, read.safe);
    if (read.safe) member.place.output = getnewname(joinpath(folders.top.path, *read.safe));
  } else {
    member.place = placemember(folders, job.path, read.stored, read.safe);
  }
  const bool unsafe = !read.safe && !read.loaded.failure;
  member.loaded = std::move(read.loaded);
  member.loaded.record = record;
  if (unsafe) member.loaded.failure = fileoutcome{outcome::unwritten, 0, std::string(unsafemember)};
  return member;
}

// Takes a worker, an archive's job, the folders its members go into and
// its members converted before its stream was verified, with their names;
// makes their folders, in the archive's order, and places them or hands them
// on to be placed, as members read are (see addmember).
void placekept(worker& w, const recordjob& job, archivefolders& folders, memberbatch& kept,
               const std::vector<membernames>& names) {
  std::sort(kept.begin(), kept.end(), [](const memberjob& a, const memberjob& b) {
    return a.loaded.record.member < b.loaded.record.member;
  });
  memberbatch pending;
  std::uint64_t count = 0;
  for (memberjob& member : kept) {
    if (!member.loaded.failure) {
      const auto& [stored, safe] = names[member.loaded.record.member - 1];
      memberplace placed = placemember(folders, job.path, stored, safe);
      member.place.error = placed.error;
      member.place.folder = std::move(placed.folder);
    }
    addmember(w, pending, std::move(member), ++count);
  }
  sendmembers(w, pending);
  kept.clear();
}

// Takes a worker, an archive's job, the folders of its members, the members
// read and not yet sent, its unverified members and whether its stream
// passed its checks; once every member handed on unverified is kept, drops
// them all, untold, when it failed (or the run stopped), else places them.
void settlemembers(worker& w, const recordjob& job, archivefolders& folders, memberbatch& pending,
                   unverified& held, bool passed) {
  runstate& run = w.run;
  sendmembers(w, pending);
  std::unique_lock lock(held.hold->lock);
  while (held.hold->kept.size() < held.names.size() && run.stopsignal == 0) {
    lock.unlock();
    const bool helped = helpwith(w, 0);
    lock.lock();
    if (!helped) held.hold->changed.wait_for(lock, std::chrono::milliseconds(10));
  }
  memberbatch kept = std::move(held.hold->kept);
  held.hold->kept.clear();
  lock.unlock();
  run.unverifiedbytes -= std::exchange(held.bytes, 0);
  if (!passed || run.stopsignal != 0) {
    // Nothing of a stream that failed its checks is placed or told.
    run.counts.found -= kept.size() + held.unconverted.size();
    kept.clear();
    held.unconverted.clear();
    return;
  }
  placekept(w, job, folders, kept, held.names);
  sendmembers(w, held.unconverted);
}

// Takes a worker and an archive; reads it on this thread, placing each
// record member and handing it on loaded, its charge held, to any worker.
// Members before any damage are handed on. Those of a compressed tar, whose
// stream's checks come at its end, are converted as they are read but kept,
// their charges held, and placed once the stream is verified (with --pack
// they wait unconverted), or dropped untold when it fails; past the
// budget's share for them the rest is only checked, then read again (see
// readarchive). Then the damage is told.
void readone(worker& w, const recordjob& job) {
  runstate& run = w.run;
  const openedrecord opened = openrecord(placeof(job));
  if (opened.failure) {
    tellunread(run, job.path, std::strerror(opened.failure->error));
    return;
  }
  const struct stat& info = opened.info;
  noteread(w, {info.st_dev, info.st_ino, 0});
  archivefolders folders = startarchive(job);
  // No folder is made for it in a folder of devices: nothing is read.
  if (w.to.slot == nullptr && !job.into && folders.parent.error == 0 &&
      isindevices(w.to, *folders.parent.folder)) {
    tellunread(run, job.path, "could not make " + folders.top.path + std::string(indevices));
    return;
  }
  memberbatch pending;
  std::uint64_t count = 0;
  std::set<std::string> outputs;  // of the members handed on
  unverified held;
  // The members read but not yet handed on are handed on before waiting.
  const std::function<bool()> help = [&] {
    if (spillidle(run)) return true;
    if (pending.empty()) return helpwith(w, 0);
    sendmembers(w, pending);
    return true;
  };
  // The decompressor's charge is held while the archive is open: archives
  // are opened no more at once than the budget holds. A tar's stream may be
  // compressed, and is then decompressed ahead of its reading.
  const archiveformat format = getarchiveformat(job.path);
  const bool tar = format == archiveformat::tar || format == archiveformat::compressedtar;
  charge decoder = startcharge(
      run.budget, readdecodercharge(opened.file.get()) + (tar ? readaheadcharge : 0), help);
  archiveoptions options;
  // What the members not yet verified hold is held by this reader alone
  // until the stream's end.
  options.startload = [&](std::uint64_t bytes) {
    return startcharge(run.budget, bytes, help, decoder.bytes() + held.bytes);
  };
  options.settle = [&](bool passed) { settlemembers(w, job, folders, pending, held, passed); };
  options.raw = loadsraw(run);
  const std::string reason =
      readarchive(opened.file.get(), format, options, [&](archivemember read) {
        const bool verified = read.verified;
        // Only a member kept until its stream's verdict needs its names again.
        std::optional<membernames> names;
        if (!verified && w.to.slot == nullptr) names.emplace(read.stored, read.safe);
        memberjob member =
            makemember(w, job, folders, std::move(read), {info.st_dev, info.st_ino, ++count});
        // Of two members of one name the first in the archive keeps the
        // output, whatever order the workers place them in.
        if (w.to.slot == nullptr && !member.loaded.failure && member.place.error == 0)
          member.duplicate = !outputs.insert(member.place.output).second;
        ++run.counts.found;
        if (run.stopsignal != 0) {
          pending.clear();
          return readstep::stop;
        }
        readstep step = readstep::next;
        if (!verified) {
          const std::uint64_t bytes = member.loaded.held.bytes();
          held.bytes += bytes;
          // The member past the share is the last one held.
          if ((run.unverifiedbytes += bytes) > unverifiedshare(run)) step = readstep::checkonly;
          if (w.to.slot != nullptr) {
            held.unconverted.push_back(std::move(member));
            return step;
          }
          member.hold = held.hold;
          held.names.push_back(std::move(*names));
        }
        addmember(w, pending, std::move(member), count);
        return step;
      });
  decoder.reset();
  sendmembers(w, pending);
  if (!reason.empty()) tellunread(run, job.path, reason);
}

}  // namespace

void work(runstate& run, std::size_t index) {
  worker w(run, index);
  while (auto taken = run.queue.pop()) {
    if (auto* members = std::get_if<memberbatch>(&*taken)) {
      takemembers(w, *members);
      continue;
    }
    if (auto* games = std::get_if<gamejob>(&*taken)) {
      if (run.stopsignal == 0) takegames(w.to, *games);
      continue;
    }
    for (const recordjob& job : std::get<recordbatch>(*taken)) {
      if (run.stopsignal != 0) break;
      if (job.kind == jobkind::archive) {
        readone(w, job);
        ++run.counts.archivesread;
      } else {
        takejob(w, job);
      }
    }
    // Before the batch is done: the walk may wait for every record sent to
    // be told.
    placewaiting(w.to);
    run.queue.done();
  }
}
