#include "testing/checkrecord.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/markedtext.h"
#include "convert/convertrecord.h"
#include "convert/descriptor.h"
#include "convert/outputlayout.h"
#include "facts/getboardsize.h"
#include "facts/getextrastones.h"
#include "facts/getmoves.h"
#include "facts/getstartingcolor.h"
#include "pack/pack.h"
#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"
#include "rules/gameidentity.h"
#include "rules/replay.h"
#include "testing/elimvar_reference.h"
#include "testing/loadmemory.h"
#include "testing/plainstages.h"
#include "testing/replay_reference.h"

namespace {

// Loads bytes the way the driver loads a file, into a vector.
std::vector<unsigned char> load(std::span<const unsigned char> raw) {
  const loadedbytes loaded = loadmemory(raw);
  return {loaded.text.get(), loaded.text.get() + loaded.length};
}

// Takes a stage's rewritten text (its size is its input's length), the
// length it reported and its name; gives what is wrong with it, or "".
std::string markedproblem(const std::vector<unsigned char>& out, std::size_t len,
                          const char* stage) {
  const std::string name = stage;
  if (len == 0) return name + ": length out of range";
  if (len > out.size()) return name + ": output longer than its input";
  if (out[len - 1] != endmarker) return name + ": not closed by the end marker";
  if (std::memchr(out.data(), endmarker, len - 1) != nullptr)
    return name + ": end marker inside the text";
  return "";
}

// Takes a stage, its input and its name; copies the input into a buffer of
// exactly its size, which the stage rewrites in place, and gives the result
// cut to the length reported, or sets problem.
template <class Stage>
std::vector<unsigned char> runstage(Stage stage, const std::vector<unsigned char>& input,
                                    const char* name, std::string& problem) {
  std::vector<unsigned char> text(input);
  const std::size_t len = stage(std::span<unsigned char>(text));
  problem = markedproblem(text, len, name);
  if (problem.empty()) text.resize(len);
  return text;
}

// Takes a marked text; gives its bytes before the marker.
std::string unmarked(const std::vector<unsigned char>& text) {
  return {text.begin(), text.begin() + static_cast<std::ptrdiff_t>(textend(text))};
}

// Takes a tag with its line end; gives the line without it.
std::string_view tagline(std::string_view tag) {
  return tag.substr(0, tag.size() - lineend.size());
}

bool isdigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A point line is two codes, so at least two digits; tags and the pass are one.
bool ispointline(std::string_view s) { return s.size() >= 2 && s.size() <= 6 && isdigits(s); }

// Takes the bytes of an output file; gives what breaks the layout, or "".
std::string layoutproblem(std::string_view file) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  for (std::size_t crlf; (crlf = file.find(lineend, at)) != std::string_view::npos;
       at = crlf + lineend.size())
    lines.push_back(file.substr(at, crlf - at));
  const std::string_view last = file.substr(at);
  std::size_t k = 0;
  const auto line = [&](std::size_t i) {
    return i < lines.size() ? lines[i] : std::string_view("?");
  };
  if (line(k++) != tagline(sizetag)) return "layout: no tag 4";
  const auto size = line(k++);
  if (size != "1" && size != "2" && size != "3") return "layout: bad size code";
  if (line(k++) != tagline(blacktag)) return "layout: no tag 5";
  while (k < lines.size() && ispointline(lines[k])) ++k;
  if (line(k++) != tagline(whitetag)) return "layout: no tag 6";
  while (k < lines.size() && ispointline(lines[k])) ++k;
  if (line(k++) != tagline(firsttag)) return "layout: no tag 7";
  const auto first = line(k++);
  if (first != "0" && first != "1") return "layout: bad first-player code";
  for (; k < lines.size(); ++k)
    if (lines[k] != "0" && !ispointline(lines[k])) return "layout: bad move line";
  if (k > lines.size()) return "layout: file too short";
  if (!last.empty() && last != "0" && !ispointline(last)) return "layout: bad last move line";
  return "";
}

// Converts a copy of the loaded text in a buffer of exactly its size.
outcome convertcopy(const std::vector<unsigned char>& loaded, std::string& out) {
  auto copy = std::make_unique_for_overwrite<unsigned char[]>(loaded.size());
  std::memcpy(copy.get(), loaded.data(), loaded.size());
  return convertrecord({copy.get(), loaded.size()}, out);
}

// Takes a record's raw bytes and empty rows; loads the bytes raw
// and packs them there under one path, a game without SZ[ on 19 lines (so
// that more games reach the replay). Gives the games added.
std::size_t packonce(std::span<const unsigned char> raw, packrows& rows) {
  loadedbytes loaded = loadmemory(raw, true);
  return packrecord(rows, "record.sgf", {loaded.text.get(), loaded.length}, 3);
}

// Takes rows and one of their games; gives the game to replay.
gamerecord playedof(const packrows& rows, const packgame& game) {
  return gameof(game, rows.points.data() + game.points);
}

// The games of at most this many moves are replayed by the plain replay too,
// which floods the whole board after every move.
constexpr std::size_t plainmost = 400;

// Takes a capture list and a game's slice of it; gives whether a replay's
// captures are exactly that slice.
bool samecaptures(const capturelist& all, std::size_t from, std::size_t count,
                  const capturelist& found) {
  if (found.moves.size() != count || found.points.size() != 2 * count) return false;
  return std::equal(found.moves.begin(), found.moves.end(),
                    all.moves.begin() + static_cast<std::ptrdiff_t>(from)) &&
         std::equal(found.points.begin(), found.points.end(),
                    all.points.begin() + static_cast<std::ptrdiff_t>(2 * from));
}

// Takes rows and one converted game; gives what is wrong with its legal and
// illegal, its captures and its hash, or "".
std::string convertedproblem(const packrows& rows, const packgame& game) {
  const auto moves = static_cast<std::int64_t>(game.codes.moves);
  if (game.legal < 0 || game.legal > moves) return "legal out of range";
  if (game.illegal < 0 || game.illegal > 5) return "illegal out of range";
  if (game.illegal == static_cast<std::int8_t>(illegalkind::setup)) {
    if (game.legal != 0) return "a setup refused but moves legal";
    if (game.taken != 0) return "a setup refused but stones taken";
  } else if ((game.illegal == 0) != (game.legal == moves)) {
    return "illegal not given exactly when a move is";
  }
  if (game.codes.size < 1 || game.codes.size > 3 || game.codes.first < 0 || game.codes.first > 1)
    return "codes out of range";
  const gamerecord played = playedof(rows, game);
  // Stones taken: by move, each a legal move's, on the board, in order
  // within a move.
  const auto last = static_cast<unsigned char>('A' + played.lines - 1);
  for (std::size_t k = game.captures; k < game.captures + game.taken; ++k) {
    const std::int32_t move = rows.captures.moves[k];
    if (move < 0 || move >= game.legal) return "a stone taken by no legal move";
    const unsigned char* at = rows.captures.points.data() + 2 * k;
    if (at[0] < 'A' || at[0] > last || at[1] < 'A' || at[1] > last)
      return "a stone taken off the board";
    if (k == game.captures) continue;
    const std::int32_t before = rows.captures.moves[k - 1];
    if (move < before) return "captures out of move order";
    if (move == before && std::memcmp(at - 2, at, 2) >= 0)
      return "one move's captures out of order";
  }
  capturelist again;
  const replayresult found = replaygame(played, again);
  if (found.legal != game.legal || static_cast<std::int8_t>(found.illegal) != game.illegal)
    return "replaygame: not what the row says";
  if (!samecaptures(rows.captures, game.captures, game.taken, again))
    return "replaygame: not the row's captures";
  if (game.codes.moves <= plainmost) {
    capturelist plain;
    const replayresult byhand = replayplainly(played, plain);
    if (byhand.legal != found.legal || byhand.illegal != found.illegal)
      return "replaygame: not what the plain replay finds";
    if (plain.moves != again.moves || plain.points != again.points)
      return "replaygame: not the plain replay's captures";
  }
  if (game.hash != hashgame(played)) return "hash: not hashgame's";
  return "";
}

// Takes the rows of one record and the games packrecord said it added;
// gives what is wrong with them, or "".
std::string rowsproblem(const packrows& rows, std::size_t added) {
  if (rows.records.size() != 1 || rows.records[0].games != added || rows.games.size() != added ||
      rows.records[0].firstgame != 0)
    return "packrecord: not one record of its games";
  if (rows.captures.points.size() != 2 * rows.captures.moves.size())
    return "captures: points and moves apart";
  std::size_t points = 0, captures = 0, texts = 0;
  for (std::size_t k = 0; k < added; ++k) {
    const packgame& game = rows.games[k];
    if (game.record != 0 || game.game != static_cast<std::int32_t>(k))
      return "game numbers out of order";
    // Each game's points, captures and texts follow the last one's.
    const std::size_t count = 2 * (game.codes.black + game.codes.white + game.codes.moves);
    if (game.points != points || points + count > rows.points.size())
      return "points not where the row says";
    points += count;
    if (game.captures != captures || captures + game.taken > rows.captures.moves.size())
      return "captures not where the row says";
    captures += game.taken;
    if (game.texts != texts) return "texts not where the row says";
    for (const std::uint32_t length : game.textlengths) texts += length;
    if (game.codes.outcome != 0) {
      if (count != 0 || game.legal != 0 || game.illegal != 0 || game.hash != 0 || game.taken != 0)
        return "a refused game with a replay";
      continue;
    }
    const std::string problem = convertedproblem(rows, game);
    if (!problem.empty()) return "game " + std::to_string(k) + ": " + problem;
  }
  if (points != rows.points.size() || captures != rows.captures.moves.size() ||
      texts != rows.texts.size())
    return "rows hold bytes of no game";
  return "";
}

// Takes two games' rows; gives whether every field is the same (komi and
// margin bit for bit, as NaN is none).
bool samegame(const packgame& a, const packgame& b) {
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  return a.record == b.record && a.game == b.game && a.codes.size == b.codes.size &&
         a.codes.first == b.codes.first && a.codes.outcome == b.codes.outcome &&
         a.codes.black == b.codes.black && a.codes.white == b.codes.white &&
         a.codes.moves == b.codes.moves && bits(a.root.komi) == bits(b.root.komi) &&
         a.root.handicap == b.root.handicap && a.root.winner == b.root.winner &&
         a.root.winby == b.root.winby && bits(a.root.margin) == bits(b.root.margin) &&
         a.points == b.points && a.legal == b.legal && a.illegal == b.illegal && a.hash == b.hash &&
         a.captures == b.captures && a.taken == b.taken && a.texts == b.texts &&
         a.textlengths == b.textlengths && a.cut == b.cut;
}

// Takes two rows; gives whether they hold the same records, games and bytes.
bool samerows(const packrows& a, const packrows& b) {
  const auto sameentry = [](const packentry& x, const packentry& y) {
    return x.path == y.path && x.pathlength == y.pathlength && x.firstgame == y.firstgame &&
           x.games == y.games && x.sequence == y.sequence && x.several == y.several &&
           x.origin == y.origin && x.from == y.from;
  };
  return a.paths == b.paths && a.nextsequence == b.nextsequence &&
         std::equal(a.records.begin(), a.records.end(), b.records.begin(), b.records.end(),
                    sameentry) &&
         std::equal(a.games.begin(), a.games.end(), b.games.begin(), b.games.end(), samegame) &&
         a.points == b.points && a.captures.points == b.captures.points &&
         a.captures.moves == b.captures.moves && a.texts == b.texts;
}

// Takes the rows of one record; gives the game of each row that is its
// first converted earlier game of the same points, -1 where none.
std::vector<std::int32_t> getfirstsame(const packrows& rows) {
  std::vector<std::int32_t> first(rows.games.size(), -1);
  for (std::size_t k = 0; k < rows.games.size(); ++k) {
    const packgame& game = rows.games[k];
    if (game.codes.outcome != 0) continue;
    for (std::size_t j = 0; j < k; ++j) {
      const packgame& earlier = rows.games[j];
      if (earlier.codes.outcome == 0 && earlier.hash == game.hash &&
          comparegames(playedof(rows, earlier), playedof(rows, game)) == 0) {
        first[k] = static_cast<std::int32_t>(j);
        break;
      }
    }
  }
  return first;
}

// Takes a descriptor; gives the bytes of its file from its start, or "" when
// they cannot be read.
std::string filebytes(int fd) {
  std::string bytes;
  char buffer[1 << 14];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got <= 0) return got == 0 ? bytes : std::string();
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

// Takes the rows of one record, checked; writes their pack into a file in
// memory and gives what is wrong with the games it visits, or with its
// counts of them, or "".
std::string writtenproblem(const packrows& rows) {
  descriptor file(memfd_create("pack", MFD_CLOEXEC));
  if (!file) return "memfd_create: " + std::string(std::strerror(errno));
  const std::vector<std::int32_t> firstsame = getfirstsame(rows);
  std::size_t visited = 0;
  std::string problem;
  const auto visit = [&](const packedgame& told) {
    const std::size_t k = visited++;
    if (!problem.empty()) return;
    if (k >= rows.games.size()) {
      problem = "writepackto: more games visited than packed";
      return;
    }
    const packgame& game = rows.games[k];
    if (told.game != game.game || told.outcome != game.codes.outcome || told.legal != game.legal ||
        told.illegal != game.illegal || told.cut != game.cut)
      problem = "writepackto: game " + std::to_string(k) + " not told as packed";
    else if (told.duplicate == nullptr && firstsame[k] >= 0)
      problem = "writepackto: game " + std::to_string(k) + " not marked the same as game " +
                std::to_string(firstsame[k]);
    else if (told.duplicate != nullptr && told.duplicate->game != firstsame[k])
      problem = "writepackto: game " + std::to_string(k) + " marked the same as game " +
                std::to_string(told.duplicate->game);
    else if (told.duplicate != nullptr &&
             (told.duplicate->outcome != 0 || told.duplicate->path != told.path))
      problem = "writepackto: game " + std::to_string(k) + " marked as no earlier game";
  };
  packedcounts counted;
  const int error = writepackto(file.get(), std::span<const packrows>(&rows, 1),
                                {1, visit, 0xFFFFFFFF, 0, &counted});
  if (error != 0) return "writepackto: " + std::string(std::strerror(error));
  if (problem.empty() && visited != rows.games.size())
    problem = "writepackto: not every game visited";
  packedcounts want;
  for (std::size_t k = 0; k < rows.games.size(); ++k) {
    ++want.games;
    if (rows.games[k].illegal != 0) ++want.illegal;
    if (rows.games[k].cut >= 0) ++want.cut;
    if (firstsame[k] >= 0) ++want.duplicates;
  }
  if (problem.empty() && (counted.games != want.games || counted.illegal != want.illegal ||
                          counted.cut != want.cut || counted.duplicates != want.duplicates))
    problem = "writepackto: counts not the games'";
  if (const int closed = file.close(); closed != 0)
    return "close: " + std::string(std::strerror(closed));
  return problem;
}

}  // namespace

std::string checkrecord(std::span<const unsigned char> raw) {
  const std::vector<unsigned char> loaded = load(raw);
  std::string whole;
  const outcome result = convertcopy(loaded, whole);
  std::string again;
  if (convertcopy(loaded, again) != result || again != whole) return "not deterministic";

  const int size = getboardsize(loaded);
  if (size < 0 || size > 3) return "size code out of range";
  if (size != plaingetboardsize(unmarked(loaded))) return "getboardsize: not the plain form";
  if (size == 0) return result == outcome::boardsize ? "" : "size refusal missed";
  const int first = getstartingcolor(loaded);
  if (first < -1 || first > 1) return "first-player code out of range";
  if (first != plaingetstartingcolor(unmarked(loaded)))
    return "getstartingcolor: not the plain form";
  if (first == -1) return result == outcome::firstmove ? "" : "first-move refusal missed";

  // Every stage rewrites a buffer exactly as large as its input, and agrees
  // with its plain form.
  std::string problem;
  const auto free = runstage(elimcomm, loaded, "elimcomm", problem);
  if (!problem.empty()) return problem;
  if (unmarked(free) != plainelimcomm(unmarked(loaded))) return "elimcomm: not the plain form";
  // The portable packing, too, where elimcomm shuffles.
  const auto byruns =
      runstage([](std::span<unsigned char> text) { return elimcommwith(text, blockpacking::runs); },
               loaded, "elimcomm by runs", problem);
  if (!problem.empty()) return problem;
  if (byruns != free) return "elimcomm by runs: not what elimcomm gives";
  std::string stones[2];
  for (int colour = 0; colour < 2; ++colour) {
    getextrastones(free, stones[colour], colour);
    if (stones[colour] != plaingetextrastones(unmarked(free), colour))
      return "getextrastones: not the plain form";
  }
  std::string expected(sizetag);
  expected.append(std::to_string(size)).append(lineend).append(blacktag).append(stones[0]);
  expected.append(whitetag).append(stones[1]);
  expected.append(firsttag).append(std::to_string(first)).append(lineend);

  const auto nodes = runstage(elimextra, free, "elimextra", problem);
  if (!problem.empty()) return problem;
  if (unmarked(nodes) != plainelimextra(unmarked(free))) return "elimextra: not the plain form";

  const auto mainline = runstage(elimvar, nodes, "elimvar", problem);
  if (!problem.empty()) return problem;
  if (mainline != elimvarreference(nodes)) return "elimvar: not the plain rewrite";

  const std::string header = expected;
  const int status = getmoves(mainline, expected, first);
  if (status != 0 && status != 1) return "getmoves: status out of range";
  std::string plain = header;
  if (status != plaingetmoves(unmarked(mainline), first, plain) || plain != expected)
    return "getmoves: not the plain form";
  if (status == 1) {
    if (expected != header) return "getmoves: refusal left output behind";
    return result == outcome::movelist ? "" : "move refusal missed";
  }
  if (result != outcome::converted) return "conversion refused what the stages accept";
  if (whole != expected) return "convertrecord disagrees with the stages";
  return layoutproblem(whole);
}

std::string checkelimvar(std::span<const unsigned char> raw) {
  const std::vector<unsigned char> text = load(raw);
  std::vector<unsigned char> fast(text);
  fast.resize(elimvar(fast));
  const std::vector<unsigned char> slow = elimvarreference(text);
  if (fast == slow) return "";
  return "elimvar: " + std::string(fast.begin(), fast.end()) + " but the rewrite gives " +
         std::string(slow.begin(), slow.end());
}

std::string checkpacked(std::span<const unsigned char> raw) {
  packrows rows;
  const std::size_t added = packonce(raw, rows);
  std::string problem = rowsproblem(rows, added);
  if (!problem.empty()) return problem;
  packrows again;
  if (packonce(raw, again) != added || !samerows(rows, again))
    return "packrecord: not deterministic";
  problem = writtenproblem(rows);
  if (!problem.empty()) return problem;
  // The record twice over, as two records: the pack is the same bytes
  // written by one thread and by three, a stretch of one record at a time.
  packrows twice;
  for (const char* path : {"a.sgf", "b.sgf"}) {
    loadedbytes loaded = loadmemory(raw, true);
    packrecord(twice, path, {loaded.text.get(), loaded.length}, 3);
  }
  std::string written[2];
  for (int k = 0; k < 2; ++k) {
    descriptor file(memfd_create("twice", MFD_CLOEXEC));
    if (!file) return "memfd_create: " + std::string(std::strerror(errno));
    const packwriting how{k == 0 ? 1u : 3u, {}, 0xFFFFFFFF, k == 0 ? 0u : 1u};
    if (const int failed = writepackto(file.get(), std::span<const packrows>(&twice, 1), how);
        failed != 0)
      return "writepackto: " + std::string(std::strerror(failed));
    written[k] = filebytes(file.get());
  }
  if (written[0].empty() || written[0] != written[1])
    return "writepackto: other bytes on three threads";
  return "";
}
