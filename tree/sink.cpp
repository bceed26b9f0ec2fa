#include "tree/sink.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "convert/convertfile.h"
#include "facts/gametrees.h"
#include "tree/finalfile.h"
#include "tree/report.h"
#include "tree/tell.h"

namespace {

// A game's outcome code in the pack (0 converted, 1 board size, 2 first
// move, 3 move list) as the outcome the report and the summary know.
// Takes the kind of an illegal move; gives its word in the report.
std::string_view illegalword(illegalkind kind) {
  switch (kind) {
    case illegalkind::occupied: return "occupied";
    case illegalkind::offboard: return "off the board";
    case illegalkind::suicide: return "suicide";
    case illegalkind::ko: return "ko";
    default: return "";
  }
}

constexpr std::array<outcome, 4> gameoutcomes{outcome::converted, outcome::boardsize,
                                              outcome::firstmove, outcome::movelist};

// Takes the run and a slot; waits until no one else has it, and takes it.
void takeslot(runstate& run, packslot& slot) {
  std::unique_lock held(run.packlock);
  run.packfree.wait(held, [&] { return !slot.busy; });
  slot.busy = true;
}

// Takes the run and a slot taken; gives it back.
void giveslot(runstate& run, packslot& slot) {
  {
    const std::lock_guard held(run.packlock);
    slot.busy = false;
  }
  run.packfree.notify_all();
}

// Takes the run, a slot taken and whether its last record goes on; spills
// its rows and releases their charge. Many files are merged into one, so
// that few are open. Gives whether it spilled; after a failure, said at the
// end, nothing is spilled.
bool spillslot(runstate& run, packslot& slot, bool goeson) {
  {
    const std::lock_guard held(run.packlock);
    if (run.spillerror != 0) return false;
  }
  spillfile spill = spillrows(slot.rows, goeson, run.spillbeside);
  {
    const std::lock_guard held(run.packlock);
    if (spill.error != 0) {
      if (run.spillerror == 0) run.spillerror = spill.error;
      return false;
    }
    run.spills.push_back(std::move(spill.file));
    run.spilllevels.push_back(0);
    // The newest files, when sixteen are of one level, become one of the
    // next: at most fifteen of each level stay open, and each row is merged
    // again only once for each sixteenfold.
    constexpr std::size_t group = 16;
    while (run.spillerror == 0 && run.spills.size() >= group &&
           std::all_of(run.spilllevels.end() - group, run.spilllevels.end(),
                       [&](unsigned level) { return level == run.spilllevels.back(); })) {
      spillfile merged =
          mergespilled({run.spills.end() - group, run.spills.end()}, run.spillbeside);
      if (merged.error != 0) {
        run.spillerror = merged.error;
        break;
      }
      const unsigned level = run.spilllevels.back() + 1;
      run.spills.resize(run.spills.size() - group);
      run.spilllevels.resize(run.spilllevels.size() - group);
      run.spills.push_back(std::move(merged.file));
      run.spilllevels.push_back(level);
    }
  }
  slot.held.reset();
  return true;
}

// Rows smaller than this are not spilled (their growth uncharged when the
// budget is full): smaller spills would only make more files to merge.
constexpr std::uint64_t spillfloor = std::uint64_t{1} << 20;

// Takes the run, a slot taken and whether its last record goes on; charges
// the rows' growth when the budget has room and no one waits for it, else
// spills them.
void chargerows(runstate& run, packslot& slot, bool goeson) {
  const std::uint64_t bytes = getrowsbytes(slot.rows);
  if (bytes <= slot.held.bytes()) return;
  const std::uint64_t step =
      std::max(bytes - slot.held.bytes(), run.budget.limit / (16 * std::uint64_t{run.workers}));
  if (slot.held.trygrowto(slot.held.bytes() + step)) return;
  if (bytes >= spillfloor) spillslot(run, slot, goeson);
}

// Takes the sink, a record's name, what adds its games (all of them, or a
// batch of them) to rows, calling what it is given after each game, the
// number of the first, whether they are named #N however many there are,
// and why the record could not be loaded; adds the games to the worker's
// rows, their growth charged or spilled, and tells what became of each. A
// record that cannot be loaded, or no memory for its games, is one line, as
// without --pack; of a record (or batch) that failed, the games spilled
// before are in the pack all the same: they are told as packed, and the
// failure after them (once for each batch that failed).
template <class Add>
void packandtell(sink& to, std::string_view name, Add&& add, std::int32_t first, bool numbered,
                 std::optional<fileoutcome> failure) {
  runstate& run = to.run;
  packslot& slot = *to.slot;
  // Each game's outcome code, in order: a record's games may be spilled
  // before they are told.
  std::vector<std::int8_t> outcomes;
  std::size_t spilled = 0;
  if (!failure) {
    takeslot(run, slot);
    try {
      unsigned sincecharged = 0;
      add(slot.rows, [&](packrows&, std::int8_t outcome) {
        outcomes.push_back(outcome);
        if (++sincecharged == 64) {
          sincecharged = 0;
          const std::uint64_t before = slot.rows.spills;
          chargerows(run, slot, true);
          if (slot.rows.spills != before) spilled = outcomes.size();
        }
      });
    } catch (const std::bad_alloc&) {
      failure = fileoutcome{outcome::unreadable, ENOMEM};
      outcomes.resize(spilled);
    }
    chargerows(run, slot, false);
    giveslot(run, slot);
    // A caller waits for room: rows are what can give it.
    if (anywaiting(run.budget)) spillidle(run);
  }
  tellings told(run);
  std::string named;
  for (std::size_t g = 0; g < outcomes.size(); ++g) {
    named = name;
    if (numbered || outcomes.size() > 1 || failure) {
      named += '#';
      named += std::to_string(first + static_cast<std::int64_t>(g));
    }
    // A failure's reason goes with the failure alone.
    tell(told, named, run.pack, {gameoutcomes[static_cast<std::size_t>(outcomes[g])]}, false);
  }
  if (failure) tell(told, name, run.pack, *failure);
  tellall(told);
}

// Takes the sink, a record's name and its loaded text (rewritten) or why it
// could not be loaded; packs its games and tells them (see packandtell).
void topack(sink& to, std::string_view name, std::span<unsigned char> text,
            std::optional<fileoutcome> failure) {
  packandtell(
      to, name,
      [&](packrows& rows, const std::function<void(packrows&, std::int8_t)>& after) {
        packrecord(rows, name, text, to.run.defaultsize, after);
      },
      0, false, std::move(failure));
  ++to.run.counts.done;
}

// A record of several games is split into batches of this many games at
// most, or about this many bytes, when it holds more than one batch and
// more than one worker runs: each is packed by whichever worker takes it,
// as a piece of the record.
constexpr std::size_t batchgames = 256;
constexpr std::size_t batchbytes = std::size_t{1} << 20;

// Takes the run and a loaded record; gives whether it is split.
bool issplit(const runstate& run, const loadedrecord& record) {
  if (run.workers < 2 || record.failure || record.length < 2 * batchbytes) return false;
  return isseveralgames({record.text.get(), record.length - 1}, true);
}

// Takes the sink, a record's name and the record loaded, to split; hands
// its batches of games to the queue, bounded to a few per worker: past
// that, and once the queue is stopped, this worker packs the next itself.
void splitgames(sink& to, std::string_view name, loadedrecord&& loaded) {
  runstate& run = to.run;
  auto record = std::make_shared<splitrecord>(splitrecord{std::string(name), std::move(loaded)});
  const std::span<const unsigned char> text{record->loaded.text.get(), record->loaded.length};
  packslot& slot = *to.slot;
  takeslot(run, slot);
  const std::uint64_t sequence = slot.rows.nextsequence++;
  const std::size_t origin = slot.rows.worker;
  giveslot(run, slot);
  std::size_t from = 0;
  std::int32_t first = 0;
  while (run.stopsignal == 0) {
    gamejob job{record, getpackbatch(text, from, batchgames, batchbytes, first)};
    if (job.batch.count == 0) break;
    job.batch.origin = origin;
    job.batch.sequence = sequence;
    first += static_cast<std::int32_t>(job.batch.count);
    if (!run.queue.pushgames(job, 2 * std::size_t{run.workers})) takegames(to, job);
  }
  ++run.counts.done;
}

// Takes the sink, where a record goes, its identity and what converting it
// made; places the output when it was converted. A record of several game
// trees converts as sgfnum converts it, in effect its first game; the
// summary says how many there were.
fileoutcome placeconverted(sink& to, const destination& where, const recordid& record,
                           const membermade& made) {
  if (made.several) ++to.run.counts.several;
  if (made.result.what != outcome::converted) return made.result;
  return placeoutput(record, where.where, made.output,
                     where.duplicate ? to.duplicateplace : to.place);
}

// The most outputs a worker holds converted while their folder's gate is
// full before it waits at the gate: enough to keep converting while a few
// others place, few enough that its record's charges held meanwhile stay a
// small part of the budget.
constexpr std::size_t mostwaiting = 32;

// Takes the sink, inside the gate of the folder its waiting outputs go
// into; places them in order, tells each, and leaves the gate.
void placeentered(sink& to) {
  // Kept open here: the last waiting output may hold the folder's last reference.
  const folderref folder = to.waiting.front().folder;
  struct inside {
    foldergates& gates;
    const openfolder& folder;
    ~inside() { leave(gates, folder.device, folder.inode); }
  } left{to.run.gates, *folder};
  for (waitingoutput& waiting : to.waiting) {
    destination where;
    where.name = waiting.name;
    where.output = waiting.output;
    where.where = {folder.get(), waiting.inname, waiting.seen, waiting.isrecord};
    where.duplicate = waiting.duplicate;
    const fileoutcome result = placeconverted(to, where, waiting.record.record, waiting.made);
    waiting.record.held.reset();
    tell(to.run, where.name, where.output, result);
  }
  to.waiting.clear();
}

}  // namespace

sink::sink(runstate& state, std::size_t index) : run(state) {
  if (run.sink == sinkkind::pack) {
    slot = &run.slots[index];
    return;
  }
  place.folders = &folders;
  place.records = &run.startrecords;
  // A record found twice may be converted by two workers at once: the later
  // one waits for the first one's placing to end, and says what it said.
  place.claimoutput = [this](const outputid& output, const recordid& record) {
    std::unique_lock held(run.claimlock);
    for (;;) {
      const claimanswer answer = claimoutput(run.claims, output, record);
      if (answer.what != claim::placing) return answer;
      run.claimsettled.wait(held);
    }
  };
  place.settleclaim = [this](const outputid& output, int error) {
    {
      const std::lock_guard held(run.claimlock);
      settleclaim(run.claims, output, error);
    }
    run.claimsettled.notify_all();
  };
  // A claim given back may be what another worker waits on.
  place.releaseoutput = [this](const outputid& output, const recordid& record) {
    {
      const std::lock_guard held(run.claimlock);
      releaseclaim(run.claims, output, record);
    }
    run.claimsettled.notify_all();
  };
  duplicateplace = place;
  duplicateplace.claimoutput = [](const outputid&, const recordid&) {
    return claimanswer{claim::another, 0};
  };
}

bool isindevices(sink& to, const openfolder& folder) {
  if (to.lookedat != folder.device) {
    to.lookedat = folder.device;
    to.devices = isdevicefolder(folder.fd.get());
  }
  return to.devices;
}

std::optional<fileoutcome> refuseoutput(sink& to, const destination& where, bool into) {
  if (to.slot != nullptr) return std::nullopt;
  if (where.error != 0) return fileoutcome{outcome::unwritten, where.error};
  if (into || !isindevices(to, *where.where.folder)) return std::nullopt;
  return fileoutcome{outcome::unwritten, EPERM,
                     "could not write " + std::string(where.output) + std::string(indevices)};
}

void takegames(sink& to, const gamejob& job) {
  const splitrecord& record = *job.record;
  packandtell(
      to, record.name,
      [&](packrows& rows, const std::function<void(packrows&, std::int8_t)>& after) {
        packgamebatch(rows, record.name, {record.loaded.text.get(), record.loaded.length},
                      job.batch, to.run.defaultsize, after);
      },
      job.batch.first, true, std::nullopt);
}

void takerecord(sink& to, const destination& where, loadedrecord&& record) {
  if (to.slot != nullptr && issplit(to.run, record)) {
    splitgames(to, where.name, std::move(record));
    return;
  }
  if (to.slot != nullptr) {
    topack(to, where.name, {record.text.get(), record.length}, std::move(record.failure));
    record.text.reset();
    record.held.reset();
    return;
  }
  // A record whose output's folder failed is not converted.
  membermade made;
  if (record.failure || where.error == 0) made = makeoutput(to, record);
  placemade(to, where, std::move(record), std::move(made));
}

membermade makeoutput(sink& to, loadedrecord& record) {
  membermade made;
  if (record.failure) {
    made.result = *record.failure;
  } else {
    made.several = isseveralgames({record.text.get(), record.length});
    made.result =
        convertloaded({std::move(record.text), record.length, 0}, made.output, to.run.defaultsize);
  }
  record.text.reset();
  return made;
}

void placemade(sink& to, const destination& where, loadedrecord&& record, membermade&& made) {
  // Only an output written before its name is looked at goes through the
  // gate: one looked at first is most often found unchanged (a rerun), which
  // takes no lock of the folder, and is placed at once.
  const bool written = !record.failure && where.error == 0 &&
                       made.result.what == outcome::converted && where.folder != nullptr &&
                       *where.folder != nullptr && iswrittenfirst(to.place.folders, where.where);
  if (!written) {
    const fileoutcome result = !record.failure && where.error != 0
                                   ? fileoutcome{outcome::unwritten, where.error}
                                   : placeconverted(to, where, record.record, made);
    record.text.reset();
    record.held.reset();
    tell(to.run, where.name, where.output, result);
    return;
  }
  const openfolder& folder = **where.folder;
  if (!to.waiting.empty() && (to.waiting.front().folder->device != folder.device ||
                              to.waiting.front().folder->inode != folder.inode))
    placewaiting(to);
  record.text.reset();
  to.waiting.push_back({std::string(where.name), std::string(where.output),
                        std::string(where.where.name), *where.folder, where.where.seen,
                        where.where.isrecord, where.duplicate, std::move(record), std::move(made)});
  if (tryenter(to.run.gates, folder.device, folder.inode)) {
    placeentered(to);
    return;
  }
  if (to.waiting.size() >= mostwaiting) placewaiting(to);
}

bool placewaiting(sink& to) {
  if (to.waiting.empty()) return false;
  const openfolder& folder = *to.waiting.front().folder;
  enter(to.run.gates, folder.device, folder.inode);
  placeentered(to);
  return true;
}

void refuserecord(sink& to, const destination& where, const fileoutcome& failure) {
  loadedrecord record;
  record.failure = failure;
  takerecord(to, where, std::move(record));
}

bool spillidle(runstate& run) {
  packslot* found = nullptr;
  {
    const std::lock_guard held(run.packlock);
    if (run.spillerror != 0) return false;
    for (packslot& slot : run.slots)
      if (!slot.busy && slot.held.bytes() != 0) {
        slot.busy = true;
        found = &slot;
        break;
      }
  }
  if (found == nullptr) return false;
  const bool spilled = spillslot(run, *found, false);
  giveslot(run, *found);
  return spilled;
}

int writepackslots(runstate& run, int fd) {
  if (run.spillerror != 0) return run.spillerror;
  std::vector<packrows> parts;
  parts.reserve(run.slots.size());
  for (packslot& slot : run.slots) parts.push_back(std::move(slot.rows));
  // Every game's report line, once its duplicates are known.
  std::string named, findings, lines;
  const auto nameof = [&named](const packedgame& game) -> const std::string& {
    named = game.path;
    if (game.several) named.append("#").append(std::to_string(game.game));
    return named;
  };
  const packedvisit visit = [&](const packedgame& game) {
    // Where its bytes were cut first, as that is what the rest was found in.
    findings.clear();
    if (game.cut >= 0) findings = "cut at byte 0xFF at offset " + std::to_string(game.cut);
    const auto kind = static_cast<illegalkind>(game.illegal);
    if (kind != illegalkind::none) findings.append(findings.empty() ? "" : "; ");
    if (kind == illegalkind::setup)
      findings += "illegal setup";
    else if (kind != illegalkind::none)
      findings +=
          "illegal move " + std::to_string(game.legal + 1) + ": " + std::string(illegalword(kind));
    if (game.duplicate != nullptr)
      findings.append(findings.empty() ? "" : "; ")
          .append("duplicate of ")
          .append(nameof(*game.duplicate));
    lines += reportline(nameof(game), run.pack,
                        {gameoutcomes[static_cast<std::size_t>(game.outcome)]}, findings);
    if (lines.size() >= (std::size_t{1} << 16)) {
      addreport(run.report, lines);
      lines.clear();
    }
  };
  // The summary's counts are the pack's own; games are visited only for the
  // report.
  packedcounts counted;
  packwriting how{run.workers, nullptr};
  how.counted = &counted;
  if (run.reporting) how.visit = visit;
  const int failure = writepackfrom(fd, parts, run.spills, run.spillbeside, how);
  if (failure == 0 && !lines.empty()) addreport(run.report, lines);
  if (failure == 0) {
    run.counts.illegal += counted.illegal;
    run.counts.duplicates += counted.duplicates;
    run.counts.cut += counted.cut;
  }
  return failure;
}
