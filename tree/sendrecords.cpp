#include "tree/sendrecords.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "convert/getnewname.h"
#include "convert/paths.h"
#include "convert/recordnames.h"
#include "tree/place.h"
#include "tree/report.h"
#include "tree/tell.h"
#include "tree/walk.h"

namespace {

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

// Takes a path and a folder's path; gives whether the path lies in that
// folder's tree.
bool isbelow(std::string_view path, std::string_view folder) {
  if (!path.starts_with(folder) || path.size() == folder.size()) return false;
  return folder.ends_with('/') || path[folder.size()] == '/';
}

// Archives whose members may meet other records' outputs, by the folder
// they lie in.
struct heldarchives {
  std::string folder;
  std::vector<recordjob> jobs;
};

// What the walk keeps while it sends.
struct sending {
  sending(runstate& state, const treeoptions& given, unsigned workers)
      : run(state),
        options(given),
        sender(state.queue, workers, state.counts.found),
        placing(startplacing(given.into, given.shard.value_or(shardselection{}))) {}

  runstate& run;
  const treeoptions& options;
  batchsender sender;
  placer placing;
  // The records of the folder visited last that may share an output with
  // another of its records, held until its every entry is visited.
  std::vector<recordjob> sharing;
  const void* sharingof = nullptr;
  // The held archives of the folders on the walk's way down, outermost
  // first: the walk goes depth first, so once it opens a folder outside one
  // of them, that folder's tree is done.
  std::vector<heldarchives> heldback;
  std::uint64_t archivessent = 0;
  // Of the start PATHs, whether each may share an output with another;
  // those that do, held until the walk is done.
  std::vector<bool> startsharing;
  std::vector<recordjob> startheld;
};

// Takes what the walk keeps; sends the records of a folder that may share
// an output, in the order of their outputs and of an output's records by
// name, all but the first of each output known to be duplicates. Gives
// false when stopped.
bool sendsharing(sending& to) {
  std::vector<recordjob>& sharing = to.sharing;
  std::stable_sort(sharing.begin(), sharing.end(), [](const recordjob& a, const recordjob& b) {
    return std::pair(getoutputpath(a), std::string_view(a.path)) <
           std::pair(getoutputpath(b), std::string_view(b.path));
  });
  for (std::size_t k = 1; k < sharing.size(); ++k)
    sharing[k].duplicate = getoutputpath(sharing[k]) == getoutputpath(sharing[k - 1]);
  bool sent = true;
  for (std::size_t k = 0; k < sharing.size() && sent; ++k)
    sent = to.sender.send(std::move(sharing[k]));
  sharing.clear();
  return sent;
}

// Takes what the walk keeps; waits until everything sent is placed (or a
// stop). The wait is for rounds of records that may share outputs, rare.
void waitplaced(sending& to) {
  const runcounts& counts = to.run.counts;
  while ((counts.done < counts.found || counts.archivesread < to.archivessent) &&
         to.run.stopsignal == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Takes what the walk keeps, records that may share an output and what
// gives each one's key (the output they may share); sends them in rounds,
// each once everything sent before is placed: round k holds, of the
// records of each key, the k-th in the byte order of their paths. Gives
// false when stopped.
bool sendinrounds(sending& to, std::vector<recordjob>& held,
                  const std::function<std::string(const recordjob&)>& keyof) {
  if (!sendsharing(to)) return false;
  to.sender.flush();
  std::stable_sort(held.begin(), held.end(),
                   [](const recordjob& a, const recordjob& b) { return a.path < b.path; });
  std::vector<std::vector<recordjob>> rounds;
  std::map<std::string, std::size_t> seen;  // the records of each key so far
  for (recordjob& job : held) {
    const std::size_t round = seen[keyof(job)]++;
    if (round == rounds.size()) rounds.emplace_back();
    rounds[round].push_back(std::move(job));
  }
  held.clear();
  for (std::vector<recordjob>& round : rounds) {
    waitplaced(to);
    for (recordjob& job : round) {
      if (to.run.stopsignal != 0) return false;
      const bool archive = job.kind == jobkind::archive;
      if (!to.sender.send(std::move(job))) return false;
      if (archive) ++to.archivessent;
    }
    to.sender.flush();
  }
  return to.run.stopsignal == 0;
}

// Takes what the walk keeps and the held archives of one folder; sends
// them, those whose members go to one folder one after the other.
bool sendheld(sending& to, std::vector<recordjob>& archives) {
  return sendinrounds(to, archives, [](const recordjob& job) {
    const std::string_view folder = getarchivefolder(job.path);
    return job.into ? joinpath(job.into->path, filename(folder)) : std::string(folder);
  });
}

// Takes what the walk keeps and an entry that is no record: a listed path
// that is not there, an error, or a folder; tells what is wrong with it and
// gives whether it was one of those (then the walk goes on).
bool tellmissing(sending& to, const walkentry& entry) {
  runstate& run = to.run;
  // A listed path that is not there is a record that cannot be read (of the
  // shard its file name is in, as a record PATH is); a PATH of the command
  // line, a folder not searched.
  if (entry.kind == entrykind::unfound && entry.start < to.options.listed) {
    const shardselection shard = to.options.shard.value_or(shardselection{});
    if (shard.count > 1 && shardof(filename(entry.path), shard.count) != shard.index) return true;
    ++run.counts.found;
    tell(run, entry.path, "", fileoutcome{outcome::unopened, entry.error});
    return true;
  }
  if (entry.kind == entrykind::error || entry.kind == entrykind::unfound) {
    ++run.counts.unsearched;
    tell(run, makemessage(std::string(entry.path) + ": " + std::strerror(entry.error)));
    return true;
  }
  return false;
}

// Takes what the walk keeps, an entry and the record placing it gave;
// sends it, or holds it back when it may share an output (see
// sendrecords). Gives false when stopped.
bool sendfound(sending& to, const walkentry& entry, recordjob&& job) {
  if (!to.options.pack.empty()) return to.sender.send(std::move(job));
  if (job.kind == jobkind::archive) {
    if (entry.listing == nullptr || !isarchivesharing(*entry.listing, entry.name)) {
      ++to.archivessent;
      return to.sender.send(std::move(job));
    }
    const std::string_view folder = splitpath(entry.path).folder;
    if (to.heldback.empty() || to.heldback.back().folder != folder)
      to.heldback.push_back({std::string(folder), {}});
    to.heldback.back().jobs.push_back(std::move(job));
    return true;
  }
  if (entry.depth == 0 && entry.start < to.startsharing.size() && to.startsharing[entry.start]) {
    to.startheld.push_back(std::move(job));
    return true;
  }
  if (entry.folder.get() != to.sharingof && !sendsharing(to)) return false;
  to.sharingof = entry.folder.get();
  if (entry.listing != nullptr && isnamesharing(*entry.listing, getoutputpath(job))) {
    to.sharing.push_back(std::move(job));
    return true;
  }
  return to.sender.send(std::move(job));
}

// Takes what the walk keeps and an entry of the walk; places it and sends
// the record it is, if any. Gives what the walk does next.
walkstep visit(sending& to, const walkentry& entry) {
  // Looked at for every folder and entry, so that a walk that finds no
  // record to send stops as soon as one that does.
  if (to.run.stopsignal != 0) return walkstep::stop;
  if (tellmissing(to, entry)) return walkstep::next;
  placement placed = placeentry(to.placing, entry);
  if (placed.notrecord) {
    // Counted as a PATH that could not be searched is.
    ++to.run.counts.unsearched;
    tell(to.run, makemessage(std::string(entry.path) + ": not a record or a folder"));
  }
  if (entry.kind == entrykind::folder) {
    for (; !to.heldback.empty() && !isbelow(entry.path, to.heldback.back().folder);
         to.heldback.pop_back())
      if (!sendheld(to, to.heldback.back().jobs)) return walkstep::stop;
  }
  if (placed.record && !sendfound(to, entry, std::move(*placed.record))) return walkstep::stop;
  return placed.step;
}

}  // namespace

void sendrecords(runstate& run, const treeoptions& options, unsigned workers) {
  sending to(run, options, workers);
  if (options.pack.empty()) to.startsharing = findstartsharing(options.paths);
  walktrees(options.paths, [&](const walkentry& entry) { return visit(to, entry); });
  for (; !to.heldback.empty() && run.stopsignal == 0; to.heldback.pop_back())
    if (!sendheld(to, to.heldback.back().jobs)) break;
  if (run.stopsignal == 0) sendsharing(to);
  to.sender.flush();
  if (run.stopsignal == 0)
    sendinrounds(to, to.startheld, [](const recordjob& job) { return getoutputpath(job); });
}

bool isnamesharing(const folderlisting& listing, std::string_view output) {
  std::string prefix(splitpath(output).name);
  prefix.resize(prefix.size() - 3);
  std::size_t count = 0;
  forprefixed(listing, prefix, [&](std::string_view) { return ++count < 2; });
  return count > 1;
}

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
