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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "convert/claims.h"
#include "convert/convertfile.h"
#include "convert/descriptor.h"
#include "convert/fdwrite.h"
#include "convert/getnewname.h"
#include "convert/outputfile.h"
#include "convert/paths.h"
#include "convert/placeoutput.h"
#include "facts/gametrees.h"
#include "pack/pack.h"
#include "sources/archive.h"
#include "sources/budget.h"
#include "sources/decodercharge.h"
#include "tree/cpus.h"
#include "tree/finalfile.h"
#include "tree/memorylimit.h"
#include "tree/place.h"
#include "tree/pool.h"
#include "tree/progress.h"
#include "tree/report.h"
#include "tree/reportfile.h"
#include "tree/startrecords.h"

namespace {

using clock_ = std::chrono::steady_clock;

// With --pack, one worker's rows and the charge they hold; busy while its
// worker adds a record to them or anyone spills them.
struct packslot {
  packrows rows;
  std::uint64_t charge = 0;
  bool busy = false;
};

// What the walk, the workers and the watcher share: the queue, the counters,
// the claims and the streams, each behind its own lock.
struct shared {
  shared(std::size_t capacity, std::uint64_t memory, unsigned workercount)
      : queue(capacity), budget(memory), workers(workercount) {}

  jobqueue queue;
  memorybudget budget;
  const unsigned workers;

  std::atomic<std::uint64_t> found{0};
  std::atomic<std::uint64_t> done{0};
  // Records by what became of them, at countslot.
  std::array<std::atomic<std::uint64_t>, outcomecount> records{};
  std::atomic<std::uint64_t> unsearched{0};
  std::atomic<std::uint64_t> archivesread{0};  // archives read to their end or given up
  std::atomic<std::uint64_t> unreadarchives{0};
  // What the members of compressed tars handed on before their streams were
  // verified hold of the budget, of every archive being read (see readone).
  std::atomic<std::uint64_t> heldbytes{0};
  // Without --pack, the records that held two or more game trees.
  std::atomic<std::uint64_t> several{0};
  // Start PATHs that are records an output could stand over: never replaced.
  std::vector<recordid> startrecords;
  // The --pack FILE, the output of every converted game; "" without it.
  std::string pack;
  // With --pack, the rows of each worker, by worker, and the files they
  // were spilled into, behind packlock.
  std::vector<packslot> slots;
  std::mutex packlock;
  std::condition_variable packfree;   // told when a slot is no longer busy
  std::vector<descriptor> spills;     // in the order they were made
  std::vector<unsigned> spilllevels;  // of each, how many times sixteen files were merged into it
  int spillerror = 0;                 // the first spill's failure
  std::string spillbeside;            // the path beside which spill files are made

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
  bool hiderefusals = false;  // -qq: refused records get no message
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

// Takes the shared state, a record's path and output path, what became of it
// and the reason for a failure when not the system's; gives its message, or
// "" for none (a refusal under -qq).
std::string messagefor(const shared& s, std::string_view path, std::string_view output,
                       const fileoutcome& result, std::string_view reason) {
  if (s.hiderefusals && !describe(result.what).refusal.empty()) return "";
  return messageline(path, output, result, reason);
}

// Takes the shared state, a record's path and output path, what became of it
// and the reason for a failure when not the system's; says it, reports it
// and counts it.
void tell(shared& s, std::string_view path, std::string_view output, const fileoutcome& result,
          std::string_view reason = {}) {
  const std::string message = messagefor(s, path, output, result, reason);
  if (!message.empty() || s.reporting) {
    const std::lock_guard held(s.speaking);
    if (!message.empty()) say(s, message);
    if (s.reporting) addreport(s.report, reportline(path, output, result, reason));
  }
  ++s.records[countslot(result.what)];
  ++s.done;
}

// Takes the shared state, an archive's path and why it could not be read to
// its end; says so and counts it.
void failarchive(shared& s, std::string_view path, std::string_view reason) {
  ++s.unreadarchives;
  const std::lock_guard held(s.speaking);
  say(s, failureline(path, reason));
}

// What one worker keeps from record to record: the options of its
// conversions, the folder looked up last and the charge it holds.
struct worker {
  worker(shared& state, int defaultsize, std::size_t index);
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  shared& s;
  // With --pack, this worker's rows and their slot; null without.
  packrows* rows = nullptr;
  packslot* slot = nullptr;
  // Records come in batches of one folder: its identity is looked up once.
  foldercache folders;
  convertoptions options;
  // A FIFO given as a PATH waits for its writer, but not past a stop.
  convertoptions fifooptions;
  // A record whose output a record before it in its folder has.
  convertoptions duplicateoptions;
  // What the record this worker converts holds of the budget: admitted once
  // it is open and its size known, before it is loaded.
  std::uint64_t charged = 0;
  // A member whose output an earlier member of its archive has: placing it
  // finds the output another's.
  placeoptions duplicateplace;
  // While a charge waits for room: members queued, whose charges are held,
  // are converted meanwhile, so that no worker waits on charges that only
  // waiting workers could release.
  std::function<bool()> help;
  // The file system looked at last for whether it is one of devices (told
  // by its device alone), and what it was.
  std::optional<dev_t> lookedat;
  bool devices = false;
};

// Takes a worker and an open folder outputs would go into; gives whether it
// is a folder of devices (see isdevicefolder), looked at once for a run of
// folders on one file system.
bool isindevices(worker& w, const openfolder& folder) {
  if (w.lookedat != folder.device) {
    w.lookedat = folder.device;
    w.devices = isdevicefolder(folder.fd.get());
  }
  return w.devices;
}

// The reason given for an output in a folder of devices, after its path.
constexpr std::string_view indevices =
    ": in a folder of devices (devtmpfs, procfs or sysfs), where no file is made";

void convertmembers(worker& w, memberbatch& batch);

// Takes a worker and a count; converts the oldest batch of members queued
// when more than that many are. Gives whether it did.
bool spillidle(shared& s);

bool helpwith(worker& w, std::size_t above) {
  std::optional<memberbatch> batch = w.s.queue.popmembers(above);
  if (!batch) return false;
  convertmembers(w, *batch);
  return true;
}

worker::worker(shared& state, int defaultsize, std::size_t index) : s(state) {
  options.defaultsize = defaultsize;
  if (s.keepread)
    options.opened = [&read = s.read[index]](const recordid& record) { read.push_back(record); };
  options.place.folders = &folders;
  options.place.records = &s.startrecords;
  // A record found twice may be converted by two workers at once: the later
  // one waits for the first one's placing to end, and says what it said.
  options.place.claimoutput = [this](const outputid& output, const recordid& record) {
    std::unique_lock held(s.claimlock);
    for (;;) {
      const claimanswer answer = claimoutput(s.claims, output, record);
      if (answer.what != claim::placing) return answer;
      s.claimsettled.wait(held);
    }
  };
  options.place.settleclaim = [this](const outputid& output, int error) {
    {
      const std::lock_guard held(s.claimlock);
      settleclaim(s.claims, output, error);
    }
    s.claimsettled.notify_all();
  };
  // A claim given back may be what another worker waits on.
  options.place.releaseoutput = [this](const outputid& output, const recordid& record) {
    {
      const std::lock_guard held(s.claimlock);
      releaseclaim(s.claims, output, record);
    }
    s.claimsettled.notify_all();
  };
  duplicateplace = options.place;
  duplicateplace.claimoutput = [](const outputid&, const recordid&) {
    return claimanswer{claim::another, 0};
  };
  help = [this] { return spillidle(s) || helpwith(*this, 0); };
  // The charge is what loading the record will cost: the loaded text and
  // the bound on the output, never less than that bound's fixed part, so a
  // charge held is never 0.
  options.beforeload = [this](std::uint64_t charge) {
    admit(s.budget, charge, help);
    charged = charge;
  };
  // A record of several game trees converts as sgfnum converts it, in effect
  // its first game; the summary says how many there were.
  if (!s.slots.empty()) {
    slot = &s.slots[index];
    rows = &slot->rows;
  } else
    options.afterload = [this](std::span<const unsigned char> text) {
      if (isseveralgames(text)) ++s.several;
    };
  fifooptions = options;
  fifooptions.fifo = {true, [this] { return s.stopsignal != 0; }};
  duplicateoptions = options;
  duplicateoptions.place = duplicateplace;
}

// A game's outcome code in the pack (0 converted, 1 board size, 2 first
// move, 3 move list) as the outcome the report and the summary know.
constexpr std::array<outcome, 4> gameoutcomes{outcome::converted, outcome::boardsize,
                                              outcome::firstmove, outcome::movelist};

// Takes the shared state and a slot; waits until no one else has it, and
// takes it.
void takeslot(shared& s, packslot& slot) {
  std::unique_lock held(s.packlock);
  s.packfree.wait(held, [&] { return !slot.busy; });
  slot.busy = true;
}

// Takes the shared state and a slot taken; gives it back.
void giveslot(shared& s, packslot& slot) {
  {
    const std::lock_guard held(s.packlock);
    slot.busy = false;
  }
  s.packfree.notify_all();
}

// Takes the shared state, a slot taken and whether its last record goes
// on; spills its rows and releases their charge. Many files are merged into
// one, so that few are open. Gives whether it spilled; after a failure,
// said at the end, nothing is spilled.
bool spillslot(shared& s, packslot& slot, bool goeson) {
  {
    const std::lock_guard held(s.packlock);
    if (s.spillerror != 0) return false;
  }
  spillfile spill = spillrows(slot.rows, goeson, s.spillbeside);
  {
    const std::lock_guard held(s.packlock);
    if (spill.error != 0) {
      if (s.spillerror == 0) s.spillerror = spill.error;
      return false;
    }
    s.spills.push_back(std::move(spill.file));
    s.spilllevels.push_back(0);
    // The newest files, when sixteen are of one level, become one of the
    // next: at most fifteen of each level stay open, and each row is merged
    // again only once for each sixteenfold.
    constexpr std::size_t group = 16;
    while (s.spillerror == 0 && s.spills.size() >= group &&
           std::all_of(s.spilllevels.end() - group, s.spilllevels.end(),
                       [&](unsigned level) { return level == s.spilllevels.back(); })) {
      spillfile merged = mergespilled({s.spills.end() - group, s.spills.end()}, s.spillbeside);
      if (merged.error != 0) {
        s.spillerror = merged.error;
        break;
      }
      const unsigned level = s.spilllevels.back() + 1;
      s.spills.resize(s.spills.size() - group);
      s.spilllevels.resize(s.spilllevels.size() - group);
      s.spills.push_back(std::move(merged.file));
      s.spilllevels.push_back(level);
    }
  }
  release(s.budget, std::exchange(slot.charge, 0));
  return true;
}

// Rows smaller than this are not spilled (their growth uncharged when the
// budget is full): smaller spills would only make more files to merge.
constexpr std::uint64_t spillfloor = std::uint64_t{1} << 20;

// Takes the shared state, a slot taken and whether its last record goes
// on; charges the rows' growth when the budget has room and no one waits
// for it, else spills them.
void chargerows(shared& s, packslot& slot, bool goeson) {
  const std::uint64_t bytes = getrowsbytes(slot.rows);
  if (bytes <= slot.charge) return;
  const std::uint64_t step =
      std::max(bytes - slot.charge, s.budget.limit / (16 * std::uint64_t{s.workers}));
  if (tryadmit(s.budget, step)) {
    slot.charge += step;
    return;
  }
  if (bytes >= spillfloor) spillslot(s, slot, goeson);
}

// Takes the shared state; spills the rows of a slot that holds a charge and
// that no one has. Gives whether it did.
bool spillidle(shared& s) {
  packslot* found = nullptr;
  {
    const std::lock_guard held(s.packlock);
    if (s.spillerror != 0) return false;
    for (packslot& slot : s.slots)
      if (!slot.busy && slot.charge != 0) {
        slot.busy = true;
        found = &slot;
        break;
      }
  }
  if (found == nullptr) return false;
  const bool spilled = spillslot(s, *found, false);
  giveslot(s, *found);
  return spilled;
}

// Takes a worker, a record's name as the report shows it, and its loaded
// text (rewritten) or why it could not be loaded with a reason other than the
// system's; adds its games to the worker's rows, their growth charged or
// spilled, and says what became of each game ("PATH#N" for game N of a
// record of several), and counts them. A record that cannot be loaded, or no
// memory for its games, is one line, as without --pack.
void packtext(worker& w, std::string_view name, std::span<unsigned char> text,
              std::optional<fileoutcome> failure = std::nullopt, std::string_view reason = {}) {
  shared& s = w.s;
  packslot& slot = *w.slot;
  // Each game's outcome code, in order: a record's games may be spilled
  // before they are said.
  std::vector<std::int8_t> outcomes;
  // Of a record that failed, the games spilled before are in the pack all
  // the same: they are said as packed, and the failure after them.
  std::size_t spilled = 0;
  if (!failure) {
    takeslot(s, slot);
    try {
      unsigned sincecharged = 0;
      packrecord(slot.rows, name, text, w.options.defaultsize, [&](packrows&, std::int8_t outcome) {
        outcomes.push_back(outcome);
        if (++sincecharged == 64) {
          sincecharged = 0;
          const std::uint64_t before = slot.rows.spills;
          chargerows(s, slot, true);
          if (slot.rows.spills != before) spilled = outcomes.size();
        }
      });
    } catch (const std::bad_alloc&) {
      failure = fileoutcome{outcome::unreadable, ENOMEM};
      outcomes.resize(spilled);
    }
    chargerows(s, slot, false);
    giveslot(s, slot);
    // A caller waits for room: rows are what can give it.
    if (anywaiting(s.budget)) spillidle(s);
  }
  // Said and reported under one lock, so that a record's games stay together
  // in the messages and the report, a piece at a time.
  std::string messages, lines;
  std::unique_lock<std::mutex> speaking(s.speaking, std::defer_lock);
  const auto flush = [&](std::size_t above) {
    if (messages.size() + lines.size() <= above) return;
    if (!speaking.owns_lock()) speaking.lock();
    if (!messages.empty()) say(s, messages);
    if (!lines.empty()) addreport(s.report, lines);
    messages.clear();
    lines.clear();
  };
  const auto note = [&](std::string_view named, const fileoutcome& result) {
    messages += messagefor(s, named, s.pack, result, reason);
    if (s.reporting) lines += reportline(named, s.pack, result, reason);
    ++s.records[countslot(result.what)];
    flush(std::size_t{1} << 16);
  };
  std::string named;
  for (std::size_t g = 0; g < outcomes.size(); ++g) {
    named = name;
    if (outcomes.size() > 1 || failure) {
      named += '#';
      named += std::to_string(g);
    }
    note(named, {gameoutcomes[static_cast<std::size_t>(outcomes[g])]});
  }
  if (failure) note(name, *failure);
  flush(0);
  ++s.done;
}

// Takes the shared state and members; releases the charges they hold and
// drops them.
void dropmembers(shared& s, memberbatch& batch) {
  for (const memberjob& member : batch)
    if (member.loaded.charge != 0) release(s.budget, member.loaded.charge);
  batch.clear();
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

// Takes a worker and a member; converts it without placing it, dropping its
// text, and keeps what became of it in made (its charge still held).
void makemember(worker& w, memberjob& member) {
  membermade made;
  made.result = {outcome::unwritten, 0};
  archivetext& loaded = member.loaded;
  if (member.unsafe) {
    made.reason = unsafemember;
  } else if (loaded.error != 0) {
    made.result = {outcome::unreadable, loaded.error};
    made.reason = loaded.reason;
  } else if (member.place.error == 0) {
    made.several = isseveralgames({loaded.text.get(), loaded.length});
    made.result = convertloaded({std::move(loaded.text), loaded.length, 0}, made.output,
                                w.options.defaultsize);
  }
  loaded.text.reset();
  member.made = std::move(made);
}

// Takes a worker and a member converted; places its output, releasing its
// charge once done, and says what became of it.
void finishmember(worker& w, memberjob& member) {
  membermade& made = *member.made;
  // A member converted before its stream was verified learns only now
  // whether its folder could be made.
  if (!member.unsafe && member.loaded.error == 0 && member.place.error != 0) {
    made.result = {outcome::unwritten, member.place.error};
  } else {
    if (made.several) ++w.s.several;
    if (made.result.what == outcome::converted)
      made.result = placeoutput(member.record, memberoutput(member.place), made.output,
                                member.duplicate ? w.duplicateplace : w.options.place);
  }
  if (member.loaded.charge != 0) release(w.s.budget, member.loaded.charge);
  tell(w.s, member.place.name, member.place.output, made.result, made.reason);
}

// Takes a worker and a member; converts and places it, releasing its charge
// once done, and says what became of it; one handed on before its stream was
// verified is converted and kept for its reader.
void convertmember(worker& w, memberjob& member) {
  archivetext& loaded = member.loaded;
  if (w.rows != nullptr && !member.unsafe && loaded.error == 0) {
    packtext(w, member.place.name, {loaded.text.get(), loaded.length});
    if (loaded.charge != 0) release(w.s.budget, loaded.charge);
    return;
  }
  if (!member.made) makemember(w, member);
  if (member.hold) {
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
  finishmember(w, member);
}

void convertmembers(worker& w, memberbatch& batch) {
  for (memberjob& member : batch) {
    if (w.s.stopsignal != 0) {
      if (member.loaded.charge != 0) release(w.s.budget, member.loaded.charge);
      continue;
    }
    convertmember(w, member);
  }
}

// Takes a worker and members read; queues them when some worker waits for
// work, else converts them itself (every worker is busy: handing them on
// would only move them between busy threads). After queueing, a reader
// ahead of the workers converts a batch itself, so that what is queued stays
// near what the workers take.
void sendmembers(worker& w, memberbatch& batch) {
  if (batch.empty()) return;
  if (!w.s.queue.anyidle()) {
    convertmembers(w, batch);
    batch.clear();
    return;
  }
  if (!w.s.queue.pushmembers(batch)) {
    dropmembers(w.s, batch);
    return;
  }
  offerhelp(w.s.budget);
  helpwith(w, 4 * std::size_t{w.s.workers});
}

// Takes a record; gives where it is opened: a record found in a folder is
// opened there, by its name.
recordplace placeof(const recordjob& job) {
  return job.from ? recordplace{job.from->fd.get(),
                                job.record.c_str() + splitpath(job.record).prefix.size(), job.link}
                  : recordplace{AT_FDCWD, job.record.c_str(), true};
}

// Takes the shared state; gives how much of the budget the members handed on
// before their streams were verified may hold, of all archives together:
// half, so that the records and members being converted meanwhile keep the
// other half, and an archive past it is read twice rather than waited on.
std::uint64_t heldshare(const shared& s) { return s.budget.limit / 2; }

// Takes a worker, an archive's folders, its path and its members converted
// before its stream was verified, with the names each was stored under and
// made safe as, by its place in the archive; makes their folders, in the
// archive's order, and places them or hands them on to be placed, as members
// read are (see sendmembers).
void placekept(worker& w, archivefolders& folders, std::string_view archivepath, memberbatch& kept,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& names) {
  std::sort(kept.begin(), kept.end(), [](const memberjob& a, const memberjob& b) {
    return a.record.member < b.record.member;
  });
  for (memberjob& member : kept)
    if (!member.unsafe && member.loaded.error == 0) {
      const auto& [stored, safe] = names[member.record.member - 1];
      memberplace placed = placemember(folders, archivepath, stored, safe);
      member.place.error = placed.error;
      member.place.folder = std::move(placed.folder);
    }
  // In batches, as members are sent: to workers that wait for work, placed
  // side by side, else here (the folder's lock is what placing waits on).
  constexpr std::size_t batchsize = 64;
  for (std::size_t at = 0; at < kept.size(); at += batchsize) {
    const auto from = kept.begin() + static_cast<std::ptrdiff_t>(at);
    memberbatch batch(std::make_move_iterator(from),
                      std::make_move_iterator(from + static_cast<std::ptrdiff_t>(
                                                         std::min(batchsize, kept.size() - at))));
    sendmembers(w, batch);
  }
  kept.clear();
}

// Takes a worker and an archive; reads it on this thread, placing each
// record member and handing it on loaded, its charge held, to any worker.
// Members before any damage are handed on. Those of a compressed tar, whose
// stream's checks come at its end, are converted as they are read but kept,
// their charges held, and placed once the stream is verified (without
// --pack; with it they wait unconverted), or dropped unsaid when it fails;
// past the budget's share for them the rest is only checked, then read again
// (see readarchive). Then the damage is said.
void readone(worker& w, const recordjob& job) {
  shared& s = w.s;
  const openedrecord opened = openrecord(placeof(job));
  if (opened.failure) {
    failarchive(s, job.record, std::strerror(opened.failure->error));
    return;
  }
  const descriptor& input = opened.file;
  const struct stat& info = opened.info;
  if (w.options.opened) w.options.opened({info.st_dev, info.st_ino, 0});
  archivefolders folders = startarchive(job);
  // No folder is made for it in a folder of devices: nothing is read.
  if (w.rows == nullptr && !job.into && folders.parent.error == 0 &&
      isindevices(w, *folders.parent.folder)) {
    failarchive(s, job.record, "could not make " + folders.top.path + std::string(indevices));
    return;
  }
  memberbatch pending;
  std::uint64_t count = 0;
  std::set<std::string> outputs;  // of the members handed on
  // The members handed on before the stream was verified: without --pack,
  // kept by the workers that convert them, with the names they were stored
  // under and made safe as, by their place; with it, here, unconverted.
  const auto hold = std::make_shared<heldmembers>();
  std::vector<std::pair<std::string, std::optional<std::string>>> heldnames;
  memberbatch heldunconverted;
  std::uint64_t unverifiedcharge = 0;  // what they hold of the budget
  archiveoptions options;
  // The members read but not yet handed on are handed on before waiting.
  const std::function<bool()> help = [&] {
    if (spillidle(s)) return true;
    if (pending.empty()) return helpwith(w, 0);
    sendmembers(w, pending);
    return true;
  };
  // The decompressor's charge is held while the archive is open: archives
  // are opened no more at once than the budget holds. A tar's stream may be
  // compressed, and is then decompressed ahead of its reading.
  const archiveformat format = getarchiveformat(job.record);
  const bool tar = format == archiveformat::tar || format == archiveformat::compressedtar;
  std::optional<heldcharge> decoder;
  decoder.emplace(s.budget, readdecodercharge(input.get()) + (tar ? readaheadcharge : 0), help);
  // What the members not yet verified hold is held by this reader alone
  // until the stream's end.
  options.beforeload = [&](std::uint64_t charge) {
    admit(s.budget, charge, help, decoder->charge() + unverifiedcharge);
  };
  options.settle = [&](bool passed) {
    sendmembers(w, pending);
    std::unique_lock held(hold->lock);
    while (hold->kept.size() < heldnames.size() && s.stopsignal == 0) {
      held.unlock();
      const bool helped = helpwith(w, 0);
      held.lock();
      if (!helped) hold->changed.wait_for(held, std::chrono::milliseconds(10));
    }
    memberbatch kept = std::move(hold->kept);
    hold->kept.clear();
    held.unlock();
    s.heldbytes -= std::exchange(unverifiedcharge, 0);
    if (!passed || s.stopsignal != 0) {
      // Nothing of a stream that failed its checks is placed or said.
      s.found -= kept.size() + heldunconverted.size();
      dropmembers(s, kept);
      dropmembers(s, heldunconverted);
      return;
    }
    placekept(w, folders, job.record, kept, heldnames);
    sendmembers(w, heldunconverted);
  };
  const std::string reason = readarchive(input.get(), format, options, [&](archivemember read) {
    memberjob& member = pending.emplace_back();
    // A pack takes the members' bytes only, and a member not loaded has
    // none: no folder is made for them. A member whose name could not be
    // had is told by the archive's path. Nor is one made before the stream
    // is verified.
    if (read.loaded.error == EILSEQ && read.stored.empty()) {
      member.place.name = job.record;
    } else if (w.rows != nullptr || read.loaded.error != 0) {
      member.place.name = getmembername(job.record, read.stored, read.safe);
    } else if (!read.verified) {
      member.place.name = getmembername(job.record, read.stored, read.safe);
      if (read.safe) member.place.output = getnewname(joinpath(folders.top.path, *read.safe));
    } else {
      member.place = placemember(folders, job.record, read.stored, read.safe);
    }
    member.record = {info.st_dev, info.st_ino, ++count};
    member.unsafe = !read.safe && read.loaded.error == 0;
    member.loaded = std::move(read.loaded);
    // Of two members of one name the first in the archive keeps the output,
    // whatever order the workers place them in.
    if (w.rows == nullptr && !member.unsafe && member.loaded.error == 0 && member.place.error == 0)
      member.duplicate = !outputs.insert(member.place.output).second;
    ++s.found;
    if (s.stopsignal != 0) {
      dropmembers(s, pending);
      return readstep::stop;
    }
    readstep step = readstep::next;
    if (!read.verified) {
      unverifiedcharge += member.loaded.charge;
      // The member past the share is the last one held.
      if ((s.heldbytes += member.loaded.charge) > heldshare(s)) step = readstep::checkonly;
      if (w.rows != nullptr) {
        heldunconverted.push_back(std::move(member));
        pending.pop_back();
        return step;
      }
      member.hold = hold;
      heldnames.emplace_back(std::move(read.stored), std::move(read.safe));
    }
    // As a folder's records: single members while few are read, then larger batches.
    if (pending.size() >= std::clamp<std::uint64_t>(count / s.workers, 1, 64))
      sendmembers(w, pending);
    return step;
  });
  decoder.reset();
  sendmembers(w, pending);
  if (!reason.empty()) failarchive(s, job.record, reason);
}

// A compressed record's one record, as loaded.
struct loadedcompressed {
  recordid record;                     // the compressed file, once opened
  archivetext loaded;                  // its text, or why it could not be read
  std::optional<fileoutcome> failure;  // unopened or unreadable, when it was not loaded
};

// Takes a worker and a compressed record; opens it, tells the run it was
// opened, and reads its record through libarchive.
loadedcompressed loadcompressed(worker& w, const recordjob& job) {
  loadedcompressed file;
  const openedrecord opened = openrecord(placeof(job));
  if (opened.failure) {
    file.failure = fileoutcome{outcome::unopened, opened.failure->error};
    return file;
  }
  file.record = {opened.info.st_dev, opened.info.st_ino, 0};
  if (w.options.opened) w.options.opened(file.record);
  // The decompressor's charge is held while it is open, its record's
  // beside it.
  const heldcharge decoder(w.s.budget, readdecodercharge(opened.file.get()), w.help);
  archiveoptions options;
  options.beforeload = [&w, &decoder](std::uint64_t charge) {
    admit(w.s.budget, charge, w.help, decoder.charge());
    w.charged = charge;
  };
  file.loaded = readcompressed(opened.file.get(), options);
  if (file.loaded.error != 0) file.failure = fileoutcome{outcome::unreadable, file.loaded.error};
  return file;
}

// Takes a worker and a compressed record, its output path and where a
// reason other than the system's goes; loads, converts and places it.
fileoutcome convertcompressed(worker& w, const recordjob& job, const outputplace& where,
                              const placeoptions& place, std::string& reason) {
  loadedcompressed file = loadcompressed(w, job);
  if (file.failure) {
    reason = file.loaded.reason;
    return *file.failure;
  }
  archivetext& loaded = file.loaded;
  if (isseveralgames({loaded.text.get(), loaded.length})) ++w.s.several;
  std::string bytes;
  const fileoutcome converted =
      convertloaded({std::move(loaded.text), loaded.length, 0}, bytes, w.options.defaultsize);
  if (converted.what != outcome::converted) return converted;
  return placeoutput(file.record, where, bytes, place);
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

// Takes a worker and a record or compressed record; loads it once and adds
// its games to the worker's rows, dropping its text and releasing its charge
// once they are in (see packtext).
void packone(worker& w, const recordjob& job) {
  if (job.kind == jobkind::compressed) {
    const loadedcompressed file = loadcompressed(w, job);
    packtext(w, job.record, {file.loaded.text.get(), file.loaded.length}, file.failure,
             file.loaded.reason);
  } else {
    loadedfile file = loadfile(placeof(job), w.options.beforeload,
                               job.fifo ? w.fifooptions.fifo : w.options.fifo);
    // A record whose status could not be read has no identity to give.
    if (w.options.opened && file.record.inode != 0) w.options.opened(file.record);
    packtext(w, job.record, {file.loaded.text.get(), file.loaded.length}, file.failure);
  }
  if (w.charged != 0) {
    release(w.s.budget, w.charged);
    w.charged = 0;
  }
}

// Takes a worker and a record or compressed record; converts it, releasing
// its charge once done, says what became of it and counts it.
void convertone(worker& w, const recordjob& job) {
  const std::string output = getoutputpath(job);
  const auto [where, outputerror] = whereoutput(w.folders, job, output);
  std::string reason;
  fileoutcome result{outcome::unwritten, outputerror};
  const convertoptions& options = job.duplicate ? w.duplicateoptions
                                  : job.fifo    ? w.fifooptions
                                                : w.options;
  // Nor is an output made there: the record is not even read. (DIR was
  // looked at before the run.)
  if (outputerror == 0 && !job.into && isindevices(w, *where.folder)) {
    result.error = EPERM;
    reason = "could not write " + output + std::string(indevices);
  } else if (outputerror == 0) {
    if (job.kind == jobkind::compressed) {
      result = convertcompressed(w, job, where, options.place, reason);
    } else {
      result = convertfile(placeof(job), where, options);
    }
  }
  if (w.charged != 0) {
    release(w.s.budget, w.charged);
    w.charged = 0;
  }
  tell(w.s, job.record, output, result, reason);
}

void work(shared& s, int defaultsize, std::size_t index) {
  worker w(s, defaultsize, index);
  while (auto taken = s.queue.pop()) {
    if (auto* members = std::get_if<memberbatch>(&*taken)) {
      convertmembers(w, *members);
      continue;
    }
    for (const recordjob& job : std::get<recordbatch>(*taken)) {
      if (s.stopsignal != 0) break;
      if (job.kind == jobkind::archive) {
        readone(w, job);
        ++s.archivesread;
      } else if (w.rows != nullptr) {
        packone(w, job);
      } else {
        convertone(w, job);
      }
    }
    s.queue.done();
  }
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
      for (memberbatch& dropped : s.queue.stop()) dropmembers(s, dropped);
    }
  }
}

// Takes the shared state, once the workers are done, and the pack's file;
// writes the pack from every worker's rows and the files spilled.
int finishpackslots(shared& s, finalfile& packfile) {
  if (s.spillerror != 0) return finishfinal(packfile, s.spillerror);
  std::vector<packrows> parts;
  parts.reserve(s.slots.size());
  for (packslot& slot : s.slots) parts.push_back(std::move(slot.rows));
  return finishfinal(packfile, writepackfrom(packfile.file.get(), parts, s.spills, s.spillbeside));
}

// Takes a folder's listing, a prefix and what to call; calls it with each
// name that begins with the prefix, in byte order, while it gives true.
void forprefixed(const folderlisting& listing, std::string_view prefix,
                 const std::function<bool(std::string_view)>& visit) {
  const auto nameof = [&](const folderlisting::named& entry) -> std::string_view {
    return listing.entries[entry.index].name;
  };
  auto at = std::lower_bound(
      listing.byname.begin(), listing.byname.end(), prefix,
      [&](const folderlisting::named& entry, std::string_view p) { return nameof(entry) < p; });
  for (; at != listing.byname.end() && nameof(*at).starts_with(prefix); ++at)
    if (!visit(nameof(*at))) return;
}

// Takes a folder's listing and the path of an output of a record in it;
// gives whether another of its names may give that output too: more than one
// begins with the output's name without its ".csv" and with a dot (g.sgf,
// g.sgf.gz and g.SGF all give g.csv).
bool isnamesharing(const folderlisting& listing, std::string_view output) {
  std::string prefix(splitpath(output).name);
  prefix.resize(prefix.size() - 3);
  std::size_t count = 0;
  forprefixed(listing, prefix, [&](std::string_view) { return ++count < 2; });
  return count > 1;
}

// Takes a folder's listing and an archive's name in it; gives whether its
// members' outputs may meet other records': the folder holds an entry of the
// name the archive stands for (the archive's contents, extracted), or
// another archive that stands for the same name (kgs.tar.gz and kgs.zip).
bool isarchivesharing(const folderlisting& listing, std::string_view name) {
  const std::string_view stands = getarchivefolder(name);
  if (findlisted(listing, stands) != nullptr) return true;
  bool sharing = false;
  forprefixed(listing, stands, [&](std::string_view other) {
    sharing = other != name && getarchivefolder(other) == stands;
    return !sharing;
  });
  return sharing;
}

// Takes a path and a folder's path; gives whether the path lies in that
// folder's tree.
bool isbelow(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder) || path.size() == folder.size()) return false;
  return folder.ends_with('/') || path[folder.size()] == '/';
}

// Takes the start PATHs; gives for each whether, as a record, its output could
// be another's: the name its output would have (g.sgf.gz and g.sgf give g.csv,
// beside or under --into) is that of another's. Compared by a hash of those
// names, sorted once, so that a list of millions costs sixteen bytes a path.
std::vector<bool> findstartsharing(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::size_t, std::size_t>> keys;  // the hash, and the path's index
  keys.reserve(paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const std::string_view compressed = getcompressedrecord(paths[k]);
    const std::string output = getnewname(compressed.empty() ? paths[k] : compressed);
    keys.emplace_back(std::hash<std::string_view>{}(filename(output)), k);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<bool> sharing(paths.size());
  for (std::size_t k = 0; k < keys.size(); ++k)
    sharing[keys[k].second] = (k > 0 && keys[k - 1].first == keys[k].first) ||
                              (k + 1 < keys.size() && keys[k + 1].first == keys[k].first);
  return sharing;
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
  shared s(queuecapacity(jobs), options.memory != 0 ? options.memory : defaultbudget(), jobs);
  const mode_t mode = outputmode();
  s.progress = options.quiet == 0 && isatty(2) == 1;
  s.hiderefusals = options.quiet >= 2;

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
        say(s, makemessage(options.report + ": " + describefinal(failure)));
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
        say(s, makemessage(options.pack + ": " + describefinal(failure)));
      }
      endwatch();
      return 1;
    }
    s.slots.resize(jobs);
    for (std::size_t k = 0; k < jobs; ++k) s.slots[k].rows.worker = k;
    // Spill files go beside the pack, or for a pack written through (a FIFO,
    // a device, standard output) in the temporary folder.
    s.spillbeside = getspillbeside(options.pack, packfile.temporary.empty());
    s.keepread = s.keepread || !packfile.temporary.empty();
    // What the report says of the pack's games is true only once the pack
    // has its name: a report written through waits for it.
    s.report.held = s.reporting && s.report.out.temporary.empty();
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
    if (options.pack.empty()) s.startrecords = getstartrecords(options.paths);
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
    // Of the records that share an output, the first keeps it, whatever the
    // workers' order: of a folder's records, the first in the listing's
    // (byte) order; a record before any archive's member, for an archive
    // whose members may meet other records' outputs is read once every
    // record below its folder is placed (with --pack, where no output is
    // shared, at once).
    // The records of the folder visited last that may share an output with
    // another of its records, held until its every entry is visited.
    std::vector<recordjob> sharing;
    const void* sharingof = nullptr;
    const auto sendsharing = [&] {
      // In the order of their outputs, and of an output's records by name.
      std::stable_sort(sharing.begin(), sharing.end(), [](const recordjob& a, const recordjob& b) {
        return std::pair(getoutputpath(a), std::string_view(a.record)) <
               std::pair(getoutputpath(b), std::string_view(b.record));
      });
      for (std::size_t k = 1; k < sharing.size(); ++k)
        sharing[k].duplicate = getoutputpath(sharing[k]) == getoutputpath(sharing[k - 1]);
      bool sent = true;
      for (std::size_t k = 0; k < sharing.size() && sent; ++k)
        sent = sender.send(std::move(sharing[k]));
      sharing.clear();
      return sent;
    };
    // Those archives, by the folder they lie in, for the folders on the
    // walk's way down, outermost first: the walk goes depth first, so once
    // it opens a folder outside one of them, that folder's tree is done.
    struct heldarchives {
      std::string folder;
      std::vector<recordjob> jobs;
    };
    std::vector<heldarchives> heldback;
    std::uint64_t archivessent = 0;
    // Records given as start PATHs that may share an output with another so
    // given: sent once the walk is done and everything before is placed, in
    // rounds, the first path in byte order of each output first.
    const std::vector<bool> startsharing =
        options.pack.empty() ? findstartsharing(options.paths) : std::vector<bool>();
    std::vector<recordjob> startheld;
    const auto waitplaced = [&] {
      while ((s.done < s.found || s.archivesread < archivessent) && s.stopsignal == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Sends records that may share an output, in rounds, each once everything
    // sent before is placed: round k holds, of the records of each key (the
    // output they may share), the k-th in the byte order of their paths.
    // Gives false when stopped.
    const auto sendinrounds = [&](std::vector<recordjob>& held, const auto& keyof) {
      if (!sendsharing()) return false;
      sender.flush();
      std::stable_sort(held.begin(), held.end(),
                       [](const recordjob& a, const recordjob& b) { return a.record < b.record; });
      std::vector<std::vector<recordjob>> rounds;
      std::map<std::string, std::size_t> seen;  // the records of each key so far
      for (recordjob& job : held) {
        const std::size_t round = seen[keyof(job)]++;
        if (round == rounds.size()) rounds.emplace_back();
        rounds[round].push_back(std::move(job));
      }
      held.clear();
      for (std::vector<recordjob>& round : rounds) {
        waitplaced();
        for (recordjob& job : round) {
          if (s.stopsignal != 0) return false;
          const bool archive = job.kind == jobkind::archive;
          if (!sender.send(std::move(job))) return false;
          if (archive) ++archivessent;
        }
        sender.flush();
      }
      return s.stopsignal == 0;
    };
    // The archives of one folder: those whose members go to one folder are
    // read one after the other.
    const auto sendheld = [&](std::vector<recordjob>& archives) {
      return sendinrounds(archives, [](const recordjob& job) {
        const std::string_view folder = getarchivefolder(job.record);
        return job.into ? joinpath(job.into->path, filename(folder)) : std::string(folder);
      });
    };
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
      if (entry.kind == entrykind::folder) {
        for (; !heldback.empty() && !isbelow(entry.path, heldback.back().folder);
             heldback.pop_back())
          if (!sendheld(heldback.back().jobs)) return walkstep::stop;
      }
      if (placed.record && options.pack.empty()) {
        recordjob& job = *placed.record;
        if (job.kind == jobkind::archive) {
          if (entry.listing == nullptr || !isarchivesharing(*entry.listing, entry.name)) {
            ++archivessent;
            return sender.send(std::move(job)) ? placed.step : walkstep::stop;
          }
          const std::string_view folder = splitpath(entry.path).folder;
          if (heldback.empty() || heldback.back().folder != folder)
            heldback.push_back({std::string(folder), {}});
          heldback.back().jobs.push_back(std::move(job));
          return placed.step;
        }
        if (entry.depth == 0 && entry.start < startsharing.size() && startsharing[entry.start]) {
          startheld.push_back(std::move(job));
          return placed.step;
        }
        if (entry.folder.get() != sharingof && !sendsharing()) return walkstep::stop;
        sharingof = entry.folder.get();
        if (entry.listing != nullptr && isnamesharing(*entry.listing, getoutputpath(job))) {
          sharing.push_back(std::move(job));
          return placed.step;
        }
      }
      if (placed.record && !sender.send(std::move(*placed.record))) return walkstep::stop;
      return placed.step;
    });
    for (; !heldback.empty() && s.stopsignal == 0; heldback.pop_back())
      if (!sendheld(heldback.back().jobs)) break;
    if (s.stopsignal == 0) sendsharing();
    sender.flush();
    if (s.stopsignal == 0)
      sendinrounds(startheld, [](const recordjob& job) { return getoutputpath(job); });
  }
  s.queue.close();
  for (auto& worker : workers) worker.join();
  endwatch();

  int status = 0;
  const std::lock_guard held(s.speaking);
  // A stopped run writes no pack: FILE keeps what it held, the temporary
  // file goes with its holder. Nor does a pack replace a record it holds.
  bool packed = options.pack.empty();
  if (!options.pack.empty() && s.stopsignal == 0) {
    if (const auto replaced = getreplaced(packfile); replaced && wasread(s, *replaced)) {
      say(s, makemessage("--pack " + options.pack + ": is read by this run"));
      status = 1;
    } else if (const int failure = finishpackslots(s, packfile); failure != 0) {
      say(s, makemessage(options.pack + ": " + describefinal(failure)));
      status = 1;
    } else {
      packed = true;
    }
  }
  s.slots.clear();
  s.spills.clear();
  // The report names the pack as the output of its games: without the pack
  // it is not written either, and keeps what it held.
  if (s.reporting && !packed) {
    dropreport(s.report);
    say(s, makemessage("--report " + options.report + ": not written, as --pack " + options.pack +
                       " was not"));
    status = 1;
  } else if (s.reporting) {
    if (const auto replaced = getreplaced(s.report); replaced && wasread(s, *replaced)) {
      say(s, makemessage("--report " + options.report + ": is read by this run"));
      status = 1;
    } else if (const int failure = finishreport(s.report); failure != 0) {
      say(s, makemessage(options.report + ": " + describefinal(failure)));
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
  counts.unreadarchives = s.unreadarchives;
  if (counts.unreadarchives > 0) failed = true;
  counts.games = !options.pack.empty();
  counts.examined = s.done;
  if (options.pack.empty()) counts.several = s.several;
  std::string summary = summaryline(counts, elapsed(s), s.stopsignal);
  if (options.shard)
    summary.insert(0, "shard " + std::to_string(options.shard->index) + "/" +
                          std::to_string(options.shard->count) + ": ");
  if (options.quiet == 0) say(s, summary);
  if (failed || s.stderrerror != 0) status = 1;
  if (s.stopsignal != 0) status = 128 + s.stopsignal;
  return status;
}
