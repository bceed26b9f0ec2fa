// Packs written by the library and by the built sgfnum-tree --pack, read back
// by NumPy through Debian's own python3: every array against the output
// files that the chain, and sgfnum itself, write for the same games, in
// every form a pack can take; the report, the shards and kills mid-run.
#include "pack/pack.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testing/generate.h"
#include "testing/loadmemory.h"
#include "testing/records.h"
#include "testing/replay_reference.h"
#include "testing/runtool.h"
#include "testing/testtext.h"
#include "tree/finalfile.h"

namespace fs = std::filesystem;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Takes the rows of every worker, a path and the mode of a new file; writes
// the pack there as a run names its pack at its end. Gives 0 or the errno.
int writepack(std::span<const packrows> parts, const std::string& path, mode_t mode) {
  finalfile out;
  if (const int failure = openfinal(out, path, mode, {}); failure != 0) return failure;
  return finishfinal(out, writepackto(out.file.get(), parts));
}

// What one game must become in the pack: its codes and root facts; its
// points come from the output file that the chain writes for its bytes.
struct game {
  std::string bytes;  // the game tree as it stands in the record
  int size, first, outcome;
  float komi;
  int handicap, winner, winby;
  float margin;
  std::string csv = "";  // the output file; expectedcsv(bytes) when not given
  // The root texts the pack keeps, by property ("PB", "RE", ...), as written.
  std::map<std::string, std::string> texts = {};
};

struct record {
  std::string path;
  std::string bytes;
  std::vector<game> games;
};

// Takes the games of a record and what stands before, between and after
// them; gives the record.
record severalgames(std::string path, std::vector<game> games, std::vector<std::string> junk) {
  record r{std::move(path), junk[0], games};
  for (std::size_t k = 0; k < games.size(); ++k) r.bytes += games[k].bytes + junk[k + 1];
  return r;
}

// Every kind of record and game the pack holds.
std::vector<record> collection() {
  const fs::path examples = fs::path(SGFNUM_SOURCE_DIR) / "examples";
  const auto example = [&](const std::string& name, int size, int first, float komi, int handicap,
                           int winner, int winby, std::map<std::string, std::string> texts) {
    const std::string bytes = readfile(examples / (name + ".sgf"));
    const std::string csv = readfile(examples / "expected" / (name + ".csv"));
    return record{"examples/" + name + ".sgf",
                  bytes,
                  {{bytes, size, first, 0, komi, handicap, winner, winby, nan, csv, texts}}};
  };
  const std::map<std::string, std::string> typical = {{"CA", "UTF-8"},
                                                      {"PB", "Black Player"},
                                                      {"PW", "White Player"},
                                                      {"DT", "2026-01-01"},
                                                      {"RE", "B+R"}};
  std::vector<record> all = {
      example("worked", 1, 1, nan, 0, 0, 0, {{"PB", "Black One"}, {"PW", "White Two"}}),
      example("handicap13", 2, 1, nan, 4, 0, 0, {}),
      example("opening19", 3, 0, 6.5f, 0, 1, 2,
              {{"CA", "UTF-8"},
               {"PB", "Kuro Ishida"},
               {"PW", "Shiro Yamane"},
               {"DT", "2026-03-14"},
               {"RE", "B+R"}}),
      example("lowercase-crlf", 3, 0, nan, 0, 0, 0, {{"PB", "lower case"}, {"PW", "crlf lines"}}),
      {"b/good.sgf", good, {{good, 3, 0, 0, nan, 0, 0, 0, nan}}},
      {"a/other.sgf", other, {{other, 1, 1, 0, nan, 0, 0, 0, nan}}},
      // Paths sort as bytes: 0xC3 comes after 'z'.
      {"z.sgf", "(;SZ[9];B[aa])", {{"(;SZ[9];B[aa])", 1, 0, 0, nan, 0, 0, 0, nan}}},
      {"\xC3\xA9.sgf", "(;SZ[9];W[]KM[1])", {{"(;SZ[9];W[]KM[1])", 1, 1, 0, nan, 0, 0, 0, nan}}},
      {"refused/size.sgf", "(;KM[5];W[pd])", {{"(;KM[5];W[pd])", 0, 1, 1, 5, 0, 0, 0, nan}}},
      {"refused/first.sgf",
       "(;SZ[19]AB[dd]RE[0])",
       {{"(;SZ[19]AB[dd]RE[0])", 3, -1, 2, nan, 0, 3, 0, nan, "", {{"RE", "0"}}}}},
      severalgames(
          "multi.sgf",
          {{"(;SZ[19]KM[7.5]RE[W+3.5]AB[dd];B[pd];W[dp])",
            3,
            0,
            0,
            7.5f,
            0,
            2,
            1,
            3.5f,
            "",
            {{"RE", "W+3.5"}}},
           {"(;SZ[21]KM[6.5]RE[B+R];B[pd])", 0, 0, 1, 6.5f, 0, 1, 2, nan, "", {{"RE", "B+R"}}},
           {"(;SZ[9]HA[2]AB[cc][gg]RE[Void];W[ee];B[])",
            1,
            1,
            0,
            nan,
            2,
            4,
            0,
            nan,
            "",
            {{"RE", "Void"}}},
           {"(;SZ[13]RE[B+T]C[KM[1\\]];B[dd];B[ee])",
            2,
            0,
            3,
            nan,
            0,
            1,
            3,
            nan,
            "",
            {{"RE", "B+T"}}},
           {"(;SZ[19]aw[pp](;W[dd])(;B[aa]))", 3, 1, 0, nan, 0, 0, 0, nan}},
          {"\xEF\xBB\xBF", "\n junk [(] ", "", "\r\n", ")", "\n"}),
      severalgames("lines.sgfs",
                   {{"(;SZ[19];B[pd])", 3, 0, 0, nan, 0, 0, 0, nan},
                    {"(;SZ[19]re[w+resign];W[dd];B[pp])",
                     3,
                     1,
                     0,
                     nan,
                     0,
                     2,
                     2,
                     nan,
                     "",
                     {{"RE", "w+resign"}}}},
                   {"", "\n", "\n"}),
  };
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    const std::string bytes = typicalgame(seed, 150 + static_cast<int>(seed) * 20);
    all.push_back({"generated/" + std::to_string(seed) + ".sgf",
                   bytes,
                   {{bytes, 3, 0, 0, 6.5f, 0, 1, 2, nan, "", typical}}});
  }
  return all;
}

// Takes a record; packs it into the rows, loaded as a file is.
void pack(packrows& rows, const record& r) {
  loadedbytes loaded = loadmemory(bytesof(r.bytes), true);
  EXPECT_EQ(packrecord(rows, r.path, {loaded.text.get(), loaded.length}), r.games.size()) << r.path;
}

// Takes an output file; appends its points after the tags of a section
// (5 Black, 6 White, 7 the moves after the first-player line), two bytes a
// point and 255 255 a pass.
void appendpoints(const std::string& csv, char section, std::vector<unsigned>& out) {
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = csv.find("\r\n", at);
    lines.push_back(csv.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  const auto tag = std::find(lines.begin(), lines.end(), std::string(1, section));
  ASSERT_NE(tag, lines.end()) << csv;
  for (auto line = section == '7' ? tag + 2 : tag + 1;
       line != lines.end() && !(section != '7' && (*line == "6" || *line == "7")); ++line) {
    if (*line == "0") {
      out.push_back(255);
      out.push_back(255);
      continue;
    }
    ASSERT_EQ(line->size(), 4u) << csv;
    out.push_back(static_cast<unsigned>(std::stoi(line->substr(0, 2))));
    out.push_back(static_cast<unsigned>(std::stoi(line->substr(2, 2))));
  }
}

// Takes a float; gives its bits as NumPy shows them through a uint32 view.
std::string bits(float f) { return std::to_string(std::bit_cast<std::uint32_t>(f)); }

// Takes a game's board lines, first player and points; gives its 64-bit
// FNV-1a as the pack defines it, byte by byte.
std::uint64_t fnv(int lines, int first, const std::vector<unsigned char>& black,
                  const std::vector<unsigned char>& white,
                  const std::vector<unsigned char>& moves) {
  std::vector<unsigned char> bytes{static_cast<unsigned char>(lines),
                                   static_cast<unsigned char>(first)};
  bytes.insert(bytes.end(), black.begin(), black.end());
  bytes.push_back(0xFE);
  bytes.insert(bytes.end(), white.begin(), white.end());
  bytes.push_back(0xFE);
  bytes.insert(bytes.end(), moves.begin(), moves.end());
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char b : bytes) hash = (hash ^ b) * 0x100000001b3u;
  return hash;
}

// The root texts in the pack's order of their arrays.
const std::vector<std::string> textnames{"PB", "PW", "BR", "WR", "DT",
                                         "EV", "RO", "RU", "RE", "CA"};

// Takes records; gives what the reading script prints for their pack: each
// array's name, dtype, shape and values, in the pack's order. What the rules
// find comes from the plain replay, duplicates from comparing every game
// with every earlier one.
std::string expecteddump(std::vector<record> records) {
  std::sort(records.begin(), records.end(),
            [](const record& a, const record& b) { return a.path < b.path; });
  std::vector<std::string> columns(18);
  std::vector<unsigned> moves, black, white, path;
  std::vector<std::size_t> movestart{0}, blackstart{0}, whitestart{0}, pathstart{0};
  std::size_t games = 0;
  const auto add = [](std::string& column, const std::string& value) {
    column += ' ';
    column += value;
  };
  std::string legal, illegal, hashes, duplicates;
  std::vector<unsigned> captured;
  std::vector<std::int32_t> capturemove;
  std::vector<std::size_t> capturestart{0};
  std::vector<std::vector<unsigned>> texts(textnames.size());
  std::vector<std::vector<std::size_t>> textstart(textnames.size(), {0});
  // Each converted game so far: its lines, first player and points.
  std::vector<std::tuple<int, int, std::vector<unsigned char>, std::vector<unsigned char>,
                         std::vector<unsigned char>>>
      earlier;
  std::vector<std::size_t> earlierrow;
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const char c : records[r].path) path.push_back(static_cast<unsigned char>(c));
    pathstart.push_back(path.size());
    for (std::size_t g = 0; g < records[r].games.size(); ++g, ++games) {
      const game& e = records[r].games[g];
      std::string csv = e.csv.empty() ? expectedcsv(e.bytes) : e.csv;
      EXPECT_EQ(csv.empty(), e.outcome != 0) << e.bytes;
      std::vector<unsigned> b, w, m;
      if (!csv.empty()) {
        EXPECT_EQ(csv.substr(0, 6), "4\r\n" + std::to_string(e.size) + "\r\n") << e.bytes;
        appendpoints(csv, '5', b);
        appendpoints(csv, '6', w);
        appendpoints(csv, '7', m);
      }
      black.insert(black.end(), b.begin(), b.end());
      white.insert(white.end(), w.begin(), w.end());
      moves.insert(moves.end(), m.begin(), m.end());
      replayresult found;
      std::uint64_t hash = 0;
      long duplicate = -1;
      if (e.outcome == 0) {
        const int lines = e.size == 1 ? 9 : e.size == 2 ? 13 : 19;
        const std::vector<unsigned char> bb(b.begin(), b.end()), ww(w.begin(), w.end()),
            mm(m.begin(), m.end());
        capturelist taken;
        found = replayplainly({lines, e.first, bb, ww, mm}, taken);
        captured.insert(captured.end(), taken.points.begin(), taken.points.end());
        capturemove.insert(capturemove.end(), taken.moves.begin(), taken.moves.end());
        hash = fnv(lines, e.first, bb, ww, mm);
        const auto key = std::tuple{lines, e.first, bb, ww, mm};
        const auto same = std::find(earlier.begin(), earlier.end(), key);
        if (same != earlier.end())
          duplicate =
              static_cast<long>(earlierrow[static_cast<std::size_t>(same - earlier.begin())]);
        earlier.push_back(key);
        earlierrow.push_back(games);
      }
      capturestart.push_back(captured.size() / 2);
      add(legal, std::to_string(found.legal));
      add(illegal, std::to_string(static_cast<int>(found.illegal)));
      add(hashes, std::to_string(hash));
      add(duplicates, std::to_string(duplicate));
      for (std::size_t k = 0; k < textnames.size(); ++k) {
        const auto text = e.texts.find(textnames[k]);
        if (text != e.texts.end())
          for (const char c : text->second) texts[k].push_back(static_cast<unsigned char>(c));
        textstart[k].push_back(texts[k].size());
      }
      movestart.push_back(moves.size() / 2);
      blackstart.push_back(black.size() / 2);
      whitestart.push_back(white.size() / 2);
      add(columns[0], std::to_string(e.size));
      add(columns[1], std::to_string(e.first));
      add(columns[2], std::to_string(e.outcome));
      add(columns[3], std::to_string(r));
      add(columns[4], std::to_string(g));
      add(columns[13], bits(e.komi));
      add(columns[14], std::to_string(e.handicap));
      add(columns[15], std::to_string(e.winner));
      add(columns[16], std::to_string(e.winby));
      add(columns[17], bits(e.margin));
    }
  }
  const auto joined = [](const auto& values) {
    std::string s;
    for (const auto v : values) {
      s += ' ';
      s += std::to_string(v);
    }
    return s;
  };
  std::string out;
  const auto line = [&](std::string_view name, std::string_view dtype, std::size_t rows, bool pairs,
                        const std::string& values) {
    out += name;
    out += ' ';
    out += dtype;
    out += " (";
    out += std::to_string(rows);
    out += pairs ? ", 2)" : ",)";
    out += values;
    out += '\n';
  };
  line("size", "|i1", games, false, columns[0]);
  line("first", "|i1", games, false, columns[1]);
  line("outcome", "|i1", games, false, columns[2]);
  line("record", "<i4", games, false, columns[3]);
  line("game", "<i4", games, false, columns[4]);
  line("moves", "|u1", moves.size() / 2, true, joined(moves));
  line("move_start", "<i8", games + 1, false, joined(movestart));
  line("black", "|u1", black.size() / 2, true, joined(black));
  line("black_start", "<i8", games + 1, false, joined(blackstart));
  line("white", "|u1", white.size() / 2, true, joined(white));
  line("white_start", "<i8", games + 1, false, joined(whitestart));
  line("path", "|u1", path.size(), false, joined(path));
  line("path_start", "<i8", records.size() + 1, false, joined(pathstart));
  line("komi", "<f4", games, false, columns[13]);
  line("handicap", "|i1", games, false, columns[14]);
  line("winner", "|i1", games, false, columns[15]);
  line("win_by", "|i1", games, false, columns[16]);
  line("margin", "<f4", games, false, columns[17]);
  line("legal_moves", "<i4", games, false, legal);
  line("illegal", "|i1", games, false, illegal);
  line("capture_points", "|u1", captured.size() / 2, true, joined(captured));
  line("capture_start", "<i8", games + 1, false, joined(capturestart));
  line("capture_move", "<i4", capturemove.size(), false, joined(capturemove));
  line("hash", "<u8", games, false, hashes);
  line("duplicate", "<i4", games, false, duplicates);
  for (std::size_t k = 0; k < textnames.size(); ++k) {
    std::string name = textnames[k];
    for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
    line(name, "|u1", texts[k].size(), false, joined(texts[k]));
    line(name + "_start", "<i8", games + 1, false, joined(textstart[k]));
  }
  return out;
}

// Checks the zip (every member stored, in order, its CRC right, its array's
// bytes at a multiple of 64 in the file), loads the pack as a user would and
// prints every array: name, dtype, shape, values (floats as their bits).
constexpr const char* readpack = R"(
import sys, zipfile, numpy as np
names = ['size', 'first', 'outcome', 'record', 'game', 'moves', 'move_start', 'black',
         'black_start', 'white', 'white_start', 'path', 'path_start', 'komi', 'handicap',
         'winner', 'win_by', 'margin', 'legal_moves', 'illegal', 'capture_points',
         'capture_start', 'capture_move', 'hash', 'duplicate']
for t in ['pb', 'pw', 'br', 'wr', 'dt', 'ev', 'ro', 'ru', 're', 'ca']:
    names += [t, t + '_start']
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    assert [i.filename for i in z.infolist()] == [n + '.npy' for n in names]
    assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())
    raw = open(sys.argv[1], 'rb').read()
    for i in z.infolist():
        # Every array's bytes start at a multiple of 64 in the file.
        o = i.header_offset
        data = o + 30 + int.from_bytes(raw[o + 26:o + 28], 'little') + int.from_bytes(raw[o + 28:o + 30], 'little')
        start = data + 10 + int.from_bytes(raw[data + 8:data + 10], 'little')
        assert start % 64 == 0, (i.filename, start)
with np.load(sys.argv[1], allow_pickle=False) as pack:
    for n in names:
        a = pack[n]
        assert a.flags.c_contiguous
        v = a.view(np.uint32) if a.dtype.kind == 'f' else a
        values = ''.join(' ' + str(x) for x in v.reshape(-1).tolist())
        sys.stdout.write(f'{n} {a.dtype.str} {a.shape}{values}\n')
)";

// Takes a pack's path; gives what the script prints for it, failing the
// test when Python fails.
std::string dump(const fs::path& file) {
  const toolrun run = runcommand(file.parent_path(), {SGFNUM_PYTHON3, "-c", readpack, file});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

// Takes records and a number of workers; gives the rows as that many
// workers gather them, each record to one of them, in an order of their own.
std::vector<packrows> gather(std::vector<record> records, std::size_t workers) {
  std::reverse(records.begin(), records.end());
  std::vector<packrows> parts(workers);
  for (std::size_t k = 0; k < records.size(); ++k)
    pack(parts[(k * 7 + k / 3) % workers], records[k]);
  return parts;
}

TEST(Pack, NumPyReadsEveryGameAsTheOutputFilesHoldIt) {
  scratchfolder scratch;
  const auto records = collection();
  const auto parts = gather(records, 3);
  ASSERT_EQ(writepack(parts, scratch / "all.npz", 0644), 0);
  EXPECT_EQ(dump(scratch / "all.npz"), expecteddump(records));
  EXPECT_EQ(names(scratch), std::set<std::string>{"all.npz"});
}

TEST(Pack, TheSameGamesGiveTheSameBytesHoweverGathered) {
  scratchfolder scratch;
  const auto records = collection();
  ASSERT_EQ(writepack(gather(records, 1), scratch / "one.npz", 0644), 0);
  ASSERT_EQ(writepack(gather(records, 8), scratch / "eight.npz", 0644), 0);
  std::vector<record> forwards = records;
  std::reverse(forwards.begin(), forwards.end());
  ASSERT_EQ(writepack(gather(forwards, 5), scratch / "five.npz", 0644), 0);
  EXPECT_EQ(readfile(scratch / "one.npz"), readfile(scratch / "eight.npz"));
  EXPECT_EQ(readfile(scratch / "one.npz"), readfile(scratch / "five.npz"));
  // Written by several threads at once, each array at its own place.
  finalfile out;
  ASSERT_EQ(openfinal(out, scratch / "threads.npz", 0644, {}), 0);
  ASSERT_EQ(finishfinal(out, writepackto(out.file.get(), gather(records, 3), {6, {}, 0xFFFFFFFF})),
            0);
  EXPECT_EQ(readfile(scratch / "one.npz"), readfile(scratch / "threads.npz"));
  // And in stretches of two games, each array's piece of each written on its
  // own and their CRCs combined: the same bytes, which NumPy reads.
  ASSERT_EQ(openfinal(out, scratch / "pieces.npz", 0644, {}), 0);
  ASSERT_EQ(
      finishfinal(out, writepackto(out.file.get(), gather(records, 3), {6, {}, 0xFFFFFFFF, 2})), 0);
  EXPECT_EQ(readfile(scratch / "one.npz"), readfile(scratch / "pieces.npz"));
  EXPECT_EQ(dump(scratch / "pieces.npz"), expecteddump(records));
}

// A record of many games in batches (getpackbatch), packed by several
// workers in any order, their rows spilled between batches and within them,
// gives the same pack, and the same games told, as the record packed whole
// by one worker.
TEST(Pack, BatchesOfARecordPackedAnywhereGiveTheSameBytes) {
  scratchfolder scratch;
  std::string many = "junk";
  for (int k = 0; k < 23; ++k)
    many +=
        typicalgame(static_cast<std::uint32_t>(k % 7), 4 + k % 7) + (k % 5 == 0 ? "\xFF\n" : "\n");
  many.insert(many.find(";W[") + 1, "C[\xFF]");  // a game cut
  const std::vector<record> others = collection();
  const auto told = [](std::vector<std::string>& into) {
    return [&into](const packedgame& g) {
      into.push_back(std::string(g.path) + "#" + std::to_string(g.game) + " " +
                     std::to_string(g.outcome) + " " + std::to_string(g.cut) + " " +
                     (g.duplicate != nullptr ? std::to_string(g.duplicate->game) : "-"));
    };
  };
  // Takes rows; gives them numbered as the workers of a run.
  const auto workers = [](std::size_t count) {
    std::vector<packrows> parts(count);
    for (std::size_t k = 0; k < count; ++k) parts[k].worker = k;
    return parts;
  };
  std::vector<packrows> whole = workers(3);
  for (std::size_t k = 0; k < others.size(); ++k) pack(whole[k % 3], others[k]);
  loadedbytes loaded = loadmemory(bytesof(many), true);
  ASSERT_EQ(packrecord(whole[1], "many.sgfs", {loaded.text.get(), loaded.length}), 23u);
  std::vector<std::string> wholetold;
  ASSERT_EQ(writepack(whole, scratch / "whole.npz", 0644), 0);
  {
    finalfile out;
    ASSERT_EQ(openfinal(out, scratch / "told.npz", 0644, {}), 0);
    ASSERT_EQ(finishfinal(out, writepackto(out.file.get(), whole, {1, told(wholetold)})), 0);
  }

  std::vector<packrows> parts = workers(3);
  for (std::size_t k = 0; k < others.size(); ++k) pack(parts[k % 3], others[k]);
  // Split by worker 1, its batches of three games taken last first, in turn.
  loaded = loadmemory(bytesof(many), true);
  const std::span<const unsigned char> text{loaded.text.get(), loaded.length};
  const std::uint64_t sequence = parts[1].nextsequence++;
  std::vector<packbatch> batches;
  std::int32_t first = 0;
  for (std::size_t from = 0;;) {
    packbatch batch = getpackbatch(text, from, 3, 1 << 20, first);
    if (batch.count == 0) break;
    batch.origin = 1;
    batch.sequence = sequence;
    first += static_cast<std::int32_t>(batch.count);
    batches.push_back(batch);
  }
  ASSERT_EQ(first, 23);
  ASSERT_EQ(batches.size(), 8u);
  std::vector<descriptor> spilled;
  const std::string beside = scratch / "p.npz";
  int games = 0;
  for (std::size_t k = batches.size(); k-- > 0;) {
    packrows& rows = parts[k % 3];
    EXPECT_EQ(packgamebatch(rows, "many.sgfs", text, batches[k], 0,
                            [&](packrows& r, std::int8_t) {
                              if (++games % 4 == 0)
                                spilled.push_back(spillrows(r, true, beside).file);
                            }),
              batches[k].count);
    if (k % 3 == 0) spilled.push_back(spillrows(rows, false, beside).file);
  }
  for (const descriptor& file : spilled) ASSERT_TRUE(file);
  std::vector<std::string> batchtold;
  finalfile out;
  ASSERT_EQ(openfinal(out, scratch / "batched.npz", 0644, {}), 0);
  ASSERT_EQ(
      finishfinal(out, writepackfrom(out.file.get(), parts, spilled, beside, {1, told(batchtold)})),
      0);
  EXPECT_TRUE(readfile(scratch / "batched.npz") == readfile(scratch / "whole.npz"));
  EXPECT_EQ(batchtold, wholetold);
  // Game 0 cut at the 0xFF in its comment; those after a 0xFF between trees
  // whole, and each the same as the game seven before it.
  const auto has = [&](const std::string& line) {
    return std::find(wholetold.begin(), wholetold.end(), line) != wholetold.end();
  };
  EXPECT_TRUE(has("many.sgfs#0 0 120 -"));
  EXPECT_TRUE(has("many.sgfs#15 0 -1 1"));
  EXPECT_TRUE(has("many.sgfs#22 0 -1 1"));
}

TEST(Pack, EmptyPackHoldsEmptyArrays) {
  scratchfolder scratch;
  ASSERT_EQ(writepack(std::vector<packrows>(2), scratch / "empty.npz", 0644), 0);
  EXPECT_EQ(dump(scratch / "empty.npz"), expecteddump({}));
}

// The 64-bit forms of the zip, which packs past 4 GiB take, here forced on
// every field so that a small pack shows that NumPy reads them.
TEST(Pack, NumPyReadsTheSixtyFourBitForm) {
  scratchfolder scratch;
  const auto records = collection();
  const auto parts = gather(records, 2);
  const fs::path file = scratch / "wide.npz";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writepackto(fd, parts, {1, {}, 0}), 0);
  ASSERT_EQ(close(fd), 0);
  EXPECT_EQ(dump(file), expecteddump(records));
  ASSERT_EQ(writepack(parts, scratch / "narrow.npz", 0644), 0);
  EXPECT_GT(fs::file_size(file), fs::file_size(scratch / "narrow.npz"));
}

TEST(Pack, ReplacesTheOldFileAndALinkWithoutFollowingIt) {
  scratchfolder scratch;
  const std::vector<packrows> parts = gather(collection(), 2);
  writefile(scratch / "old.npz", "old bytes");
  ASSERT_EQ(writepack(parts, scratch / "old.npz", 0600), 0);
  EXPECT_EQ(readfile(scratch / "old.npz").substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(fs::status(scratch / "old.npz").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  writefile(scratch / "target", "kept");
  fs::create_symlink("target", scratch / "link.npz");
  ASSERT_EQ(writepack(parts, scratch / "link.npz", 0644), 0);
  EXPECT_FALSE(fs::is_symlink(scratch / "link.npz"));
  EXPECT_EQ(readfile(scratch / "target"), "kept");
  EXPECT_EQ(readfile(scratch / "link.npz"), readfile(scratch / "old.npz"));
  EXPECT_EQ(names(scratch), (std::set<std::string>{"old.npz", "link.npz", "target"}));
}

TEST(Pack, FailuresLeaveNothingBehind) {
  scratchfolder scratch;
  const std::vector<packrows> parts = gather(collection(), 1);
  fs::create_directory(scratch / "folder.npz");
  EXPECT_EQ(writepack(parts, scratch / "folder.npz", 0644), EISDIR);
  EXPECT_EQ(writepack(parts, scratch / "missing" / "p.npz", 0644), ENOENT);
  EXPECT_EQ(names(scratch), std::set<std::string>{"folder.npz"});
  EXPECT_TRUE(fs::is_empty(scratch / "folder.npz"));
  // A full device (one of the test's own, as /dev/full is) fails the write.
  const fs::path full = scratch / "full";
  if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  const int fd = open(full.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(writepackto(fd, parts), ENOSPC);
  close(fd);
}

// One game packed alone: its points as the pack reads them (where they
// depart from the output file) and what its replay and root reading find.
struct PackedCase {
  const char* name;
  std::string bytes;
  std::string black, white, moves;  // two bytes a point, "--" a pass
  std::int32_t legal;
  int illegal;
  std::string captures;  // the stones taken, two bytes each
  std::string pb;        // the root's PB as the pack keeps it
};

class PackedGame : public testing::TestWithParam<PackedCase> {};

TEST_P(PackedGame, HoldsEverySetupStoneThePassAndWhatTheRulesFind) {
  const PackedCase& c = GetParam();
  packrows rows;
  loadedbytes loaded = loadmemory(bytesof(c.bytes), true);
  ASSERT_EQ(packrecord(rows, "g.sgf", {loaded.text.get(), loaded.length}), 1u);
  const packgame& game = rows.games[0];
  ASSERT_EQ(game.codes.outcome, 0);
  const auto text = [](const unsigned char* at, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(at), n);
    for (std::size_t k = 0; k + 1 < s.size(); k += 2)
      if (s[k] == '\xFF' && s[k + 1] == '\xFF') s.replace(k, 2, "--");
    return s;
  };
  const unsigned char* points = rows.points.data() + game.points;
  const gamecodes& codes = game.codes;
  EXPECT_EQ(text(points, 2 * codes.black), c.black);
  EXPECT_EQ(text(points + 2 * codes.black, 2 * codes.white), c.white);
  EXPECT_EQ(text(points + 2 * (codes.black + codes.white), 2 * codes.moves), c.moves);
  EXPECT_EQ(game.legal, c.legal);
  EXPECT_EQ(game.illegal, c.illegal);
  EXPECT_EQ(text(rows.captures.points.data(), rows.captures.points.size()), c.captures);
  EXPECT_EQ(text(rows.texts.data(), game.textlengths[0]), c.pb);
  EXPECT_NE(game.hash, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PackedGame,
    testing::Values(
        PackedCase{"repeated_setup_properties", "(;SZ[9]AB[cc]AW[ee]AB[gg]AB[cg];B[dd])", "CCGGCG",
                   "EE", "DD", 1, 0, "", ""},
        PackedCase{"a_compressed_list_row_by_row", "(;SZ[9]AB[bb:aa]AW[ee];W[cc])", "AABAABBB",
                   "EE", "CC", 1, 0, "", ""},
        PackedCase{"setup_after_the_first_move_is_not_setup", "(;SZ[9]AB[aa];B[bb]AB[cc])", "AA",
                   "", "BB", 1, 0, "", ""},
        PackedCase{"tt_is_a_pass", "(;SZ[19];B[tt];W[dd];B[TT])", "", "", "--DD--", 3, 0, "", ""},
        PackedCase{"a_setup_conflict", "(;SZ[9]AB[cc]AW[cc];B[dd])", "CC", "CC", "DD", 0, 5, "",
                   ""},
        PackedCase{"a_ko_retaken_at_once", "(;SZ[9]AB[dc][cd][de]AW[ec][dd][fd][ee];B[ed];W[dd])",
                   "DCCDDE", "ECDDFDEE", "EDDD", 1, 4, "DD", ""},
        PackedCase{"root_text_as_written_escapes_resolved",
                   "(;SZ[9]C[PB[not this]]pb[Lee \\]Sedol\\\n Jr]PB[second];B[aa])", "", "", "AA",
                   1, 0, "", "Lee ]Sedol Jr"}),
    casename);

// The built sgfnum-tree with --pack.

// Takes a folder and records; writes each record below the folder at its path.
void writerecords(const fs::path& root, const std::vector<record>& records) {
  for (const record& r : records) {
    fs::create_directories((root / r.path).parent_path());
    writefile(root / r.path, r.bytes);
  }
}

// Takes a scratch folder and records; gives them with their paths below
// "c/" and every game's output file as the built sgfnum writes it for the
// game's bytes alone ("" when it refuses them).
std::vector<record> assgfnumwrites(const fs::path& scratch, std::vector<record> records) {
  const fs::path alone = scratch / "alone";
  fs::create_directory(alone);
  std::vector<std::string> args;
  for (std::size_t r = 0; r < records.size(); ++r)
    for (std::size_t g = 0; g < records[r].games.size(); ++g) {
      args.push_back(std::to_string(r) + "-" + std::to_string(g) + ".sgf");
      writefile(alone / args.back(), records[r].games[g].bytes);
    }
  runtool(alone, args);
  for (std::size_t r = 0; r < records.size(); ++r) {
    records[r].path = "c/" + records[r].path;
    for (std::size_t g = 0; g < records[r].games.size(); ++g) {
      const fs::path csv = alone / (std::to_string(r) + "-" + std::to_string(g) + ".csv");
      records[r].games[g].csv = fs::exists(csv) ? readfile(csv) : "";
      EXPECT_EQ(records[r].games[g].csv.empty(), records[r].games[g].outcome != 0)
          << records[r].path << " game " << g;
    }
  }
  fs::remove_all(alone);
  return records;
}

// Takes a folder; gives the path of every file below it.
std::set<std::string> filesbelow(const fs::path& root) {
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files.insert(e.path().lexically_relative(root));
  return files;
}

// Takes a report's text; gives its lines after the header, each as its path
// and outcome (the columns after them are not looked at).
std::multiset<std::string> pathsandoutcomes(const std::string& report) {
  std::multiset<std::string> lines;
  EXPECT_TRUE(report.starts_with("path\toutcome\t")) << report;
  for (std::size_t at = report.find('\n') + 1, end; at < report.size(); at = end + 1) {
    end = report.find('\n', at);
    const std::string line = report.substr(at, end - at);
    lines.insert(line.substr(0, line.find('\t', line.find('\t') + 1)));
  }
  return lines;
}

constexpr const char* words[] = {"converted", "boardsize", "firstmove", "movelist"};
constexpr const char* refusals[] = {"", "boardsize not supported",
                                    "could not determine who makes the first move",
                                    "error while parsing the file"};

// Takes a record and a game's number; gives the game's name as the report and the messages
// give it, "PATH#N" for game N of a record of several.
std::string gamename(const record& r, std::size_t g) {
  return r.games.size() > 1 ? r.path + "#" + std::to_string(g) : r.path;
}

// Takes standard error's text; gives its lines.
std::vector<std::string> linesof(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

class PackRun : public testing::Test {
 protected:
  toolrun tree(std::vector<std::string> args) {
    args.insert(args.begin(), SGFNUM_TREE_BIN);
    return runcommand(scratch, args);
  }
  scratchfolder scratch;
};

TEST_F(PackRun, HoldsEveryGameAsSgfnumWritesItAndReportsEachGame) {
  std::vector<record> records = collection();
  records.push_back(
      severalgames("deep/er/UPPER.SGFS",
                   {{"(;SZ[9]RE[Draw];B[aa])", 1, 0, 0, nan, 0, 3, 0, nan, "", {{"RE", "Draw"}}},
                    {"(;SZ[19]C[no moves])", 3, -1, 2, nan, 0, 0, 0, nan},
                    {"(;SZ[13]RE[W+F];W[aa])", 2, 1, 0, nan, 0, 2, 4, nan, "", {{"RE", "W+F"}}}},
                   {"", "\r\n", "\r\n", "\r\n"}));
  writerecords(scratch / "c", records);
  // Not records: their games must not show.
  writefile(scratch / "c" / "notes.txt", good);
  writefile(scratch / "c" / "game.sgf.bak", good);
  writefile(scratch / "c" / "games.sgfsx", good);
  const std::set<std::string> before = filesbelow(scratch / "c");
  const auto expected = assgfnumwrites(scratch, records);

  const toolrun run = tree({"-j", "3", "--pack", "p.npz", "--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dump(scratch / "p.npz"), expecteddump(expected));
  // No output file anywhere, nothing beside the pack and the report.
  EXPECT_EQ(filesbelow(scratch / "c"), before);
  EXPECT_EQ(names(scratch), (std::set<std::string>{"c", "p.npz", "r.tsv"}));

  // One report line per game; a message per refused game, then the summary.
  std::multiset<std::string> lines;
  std::vector<std::string> messages;
  std::size_t games = 0, converted = 0;
  std::array<std::size_t, 4> refused{};
  for (const record& r : expected)
    for (std::size_t g = 0; g < r.games.size(); ++g, ++games) {
      const int what = r.games[g].outcome;
      lines.insert(gamename(r, g) + "\t" + words[what]);
      if (what == 0) ++converted;
      if (what != 0) messages.push_back(gamename(r, g) + ": " + refusals[what]);
      ++refused[static_cast<std::size_t>(what)];
    }
  EXPECT_EQ(pathsandoutcomes(readfile(scratch / "r.tsv")), lines);
  EXPECT_EQ(lines.count("c/multi.sgf#1\tboardsize"), 1u);
  const std::vector<std::string> said = linesof(run.err);
  ASSERT_EQ(said.size(), messages.size() + 1) << run.err;
  for (const std::string& message : messages)
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [&](const std::string& line) { return line.ends_with(message); }),
              1)
        << message;
  EXPECT_NE(
      said.back().find(std::to_string(games) + " games from " + std::to_string(expected.size()) +
                       " records: " + std::to_string(converted) + " converted (0 unchanged), " +
                       std::to_string(games - converted) + " refused (" +
                       std::to_string(refused[1]) + " boardsize, " + std::to_string(refused[2]) +
                       " firstmove, " + std::to_string(refused[3]) + " movelist), 0 unreadable"),
      std::string::npos)
      << said.back();
  // The output of every converted game is the pack, of a refused one nothing.
  const std::string report = readfile(scratch / "r.tsv");
  EXPECT_NE(report.find("\nc/multi.sgf#0\tconverted\t\tp.npz\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nc/multi.sgf#1\tboardsize\t\t\n"), std::string::npos) << report;
  // What the replay finds: z.sgf plays the same point on the same board as
  // the first game of UPPER.SGFS, which comes before it.
  EXPECT_NE(report.find("\nc/z.sgf\tconverted\tduplicate of c/deep/er/UPPER.SGFS#0\tp.npz\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\nc/generated/1.sgf\tconverted\tillegal move 21: occupied\tp.npz\n"),
            std::string::npos)
      << report;
  EXPECT_NE(said.back().find(", 0 unwritten, 5 with an illegal move, 1 duplicate; "),
            std::string::npos)
      << said.back();
}

// Takes a folder; writes a larger collection there: the usual one and 300
// generated records in ten folders, every third of them a file of several
// games, and gives the number of records.
std::size_t writemany(const fs::path& root) {
  std::vector<record> records = collection();
  for (std::uint32_t k = 0; k < 300; ++k) {
    const std::string folder = "many/" + std::to_string(k % 10) + "/";
    std::string bytes = typicalgame(k, 50 + static_cast<int>(k % 70));
    if (k % 3 == 0) bytes += "\n(;SZ[9];B[cc])\n(;SZ[8];B[cc])\n" + typicalgame(k + 1000, 30);
    records.push_back(
        {folder + "g" + std::to_string(k) + (k % 3 == 0 ? ".sgfs" : ".sgf"), bytes, {}});
  }
  writerecords(root, records);
  return records.size();
}

TEST_F(PackRun, GivesTheSameBytesForAnyNumberOfWorkers) {
  writemany(scratch / "c");
  ASSERT_EQ(tree({"-j", "1", "--pack", "one.npz", "c"}).status, 0);
  ASSERT_EQ(tree({"-j", "8", "--pack", "eight.npz", "c"}).status, 0);
  ASSERT_EQ(tree({"-j", "8", "--pack", "again.npz", "./c/"}).status, 0);
  const std::string one = readfile(scratch / "one.npz");
  EXPECT_GT(one.size(), 100000u);
  EXPECT_EQ(readfile(scratch / "eight.npz"), one);
  // The paths are as reached: another spelling of the start is another pack.
  EXPECT_NE(readfile(scratch / "again.npz"), one);
}

// A large record of many games is packed in batches by every worker: the
// pack and the report are the same bytes for any -j, within a small budget
// too (batches' rows spilled by several workers).
TEST_F(PackRun, ALargeRecordOfManyGamesGivesTheSameBytesForAnyNumberOfWorkers) {
  std::string many;
  for (std::uint32_t k = 0; k < 3000; ++k) many += typicalgame(k % 1000, 250) + "\n";
  // A game cut at a 0xFF in the middle of the record: no longer the same as
  // the games a thousand before and after it.
  many.insert(many.size() / 2, "\xFF");
  ASSERT_GT(many.size(), 8u << 20);
  writefile(scratch / "many.sgfs", many);
  writefile(scratch / "one.sgf", good);
  const auto packed = [&](const std::string& name, std::vector<std::string> options) {
    options.insert(options.end(),
                   {"--pack", name + ".npz", "--report", name + ".tsv", "many.sgfs", "one.sgf"});
    const toolrun run = tree(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("3001 games from 2 records: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", 1999 duplicates, 1 cut at 0xFF; "), std::string::npos) << run.err;
    return std::pair(readfile(scratch / (name + ".npz")),
                     std::regex_replace(readfile(scratch / (name + ".tsv")),
                                        std::regex("\t" + name + "\\.npz\n"), "\tp.npz\n"));
  };
  const auto one = packed("one", {"-j", "1"});
  // The last game plays as game 999 did.
  const std::size_t last = one.second.find("\nmany.sgfs#2999\tconverted\t");
  ASSERT_NE(last, std::string::npos);
  const std::string line = one.second.substr(last + 1, one.second.find('\n', last + 1) - last - 1);
  EXPECT_TRUE(line.ends_with("; duplicate of many.sgfs#999\tp.npz")) << line;
  for (const auto& options : {std::vector<std::string>{"-j", "8"},
                              std::vector<std::string>{"-j", "3", "--memory", "16m"}}) {
    const auto again = packed("again", options);
    EXPECT_TRUE(again.first == one.first) << options[1];
    EXPECT_TRUE(again.second == one.second) << options[1];
  }
}

TEST_F(PackRun, ShardsHoldEveryGameExactlyOnce) {
  writemany(scratch / "c");
  ASSERT_EQ(tree({"--pack", "whole.npz", "c"}).status, 0);
  std::vector<std::string> command{SGFNUM_PYTHON3, SGFNUM_SOURCE_DIR "/testing/packgames.py",
                                   "whole.npz"};
  for (int i = 0; i < 3; ++i) {
    const std::string shard = std::to_string(i) + "/3";
    const std::string pack = "shard-" + std::to_string(i) + "-of-3.npz";
    const toolrun run = tree({"--shard", shard, "--pack", pack, "c"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("shard " + shard + ": "), std::string::npos) << run.err;
    command.push_back(pack);
  }
  const toolrun compared = runcommand(scratch, command);
  ASSERT_EQ(compared.status, 0) << compared.err;
  // Every shard holds some of the games.
  EXPECT_TRUE(std::regex_match(compared.out, std::regex("([0-9]+) [1-9][0-9]* [1-9][0-9]* "
                                                        "[1-9][0-9]*\n")))
      << compared.out;
}

// Runs the README's three Python recipes as they stand there: loading a pack
// (games.npz) and taking a game's moves; rebuilding positions from the
// captures, which must be the boards of a plain replay; then joining the
// packs of three shards, which must give the games of the whole pack.
constexpr const char* readmerecipes = R"(
import re, sys
import numpy as np
sys.path.insert(0, sys.argv[2])
import packgames
recipes = re.findall(r'```python\n(.*?)```', open(sys.argv[1]).read(), re.S)
assert len(recipes) == 4, len(recipes)  # the fourth needs the module: python/features_test.py
exec(recipes[0], {})
rebuilt = {}
exec(recipes[1], rebuilt)
pack = rebuilt['pack']
positions = 0
for g in np.flatnonzero(pack['outcome'] == 0).tolist():
    for k in range(0, int(pack['legal_moves'][g]) + 1, 7):
        assert (rebuilt['position'](pack, g, k) == packgames.replayed(pack, g, k)).all(), (g, k)
        positions += 1
assert len(pack['capture_move']) > 0
print('positions', positions)
joined = {}
exec(recipes[2].replace('-of-100.npz', '-of-3.npz'), joined)
with np.load('games.npz', allow_pickle=False) as whole:
    assert sorted(packgames.rows(joined['games'])) == sorted(packgames.rows(whole))
    whole = dict(whole)
    shards = joined['games']
    listed = packgames.rows(shards)
    same = lambda row: (row[2], row[3]) + row[10:13]
    # Duplicates within a shard stay duplicates of the same game.
    for g, d in enumerate(shards['duplicate'].tolist()):
        assert d < g and (d < 0 or same(listed[d]) == same(listed[g])), (g, d)
print('joined', len(joined['games']['size']))
)";

TEST_F(PackRun, TheReadmeRecipesReadThePacks) {
  writemany(scratch / "c");
  ASSERT_EQ(tree({"--pack", "games.npz", "c"}).status, 0);
  fs::create_directory(scratch / "packs");
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(tree({"--shard", std::to_string(i) + "/3", "--pack",
                    "packs/shard-" + std::to_string(i) + "-of-3.npz", "c"})
                  .status,
              0);
  const toolrun run =
      runcommand(scratch, {SGFNUM_PYTHON3, "-c", readmerecipes, SGFNUM_SOURCE_DIR "/README.md",
                           SGFNUM_SOURCE_DIR "/testing"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The first prints game 0's path first: the first record in path order.
  EXPECT_TRUE(run.out.starts_with("b'c/a/other.sgf' 0 nan 0 ")) << run.out;
  EXPECT_NE(run.out.find("\npositions "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\njoined "), std::string::npos) << run.out;
}

// Killed at any instant, a run leaves the pack as it was or complete, never
// in part: at most its temporary file beside it. Stopped by SIGTERM, it
// writes none and leaves no temporary file.
TEST_F(PackRun, AKilledRunLeavesTheOldPackOrTheWholeNewOne) {
  // One file of 300,000 small games, so that the pack takes a while to write.
  std::string many;
  for (int k = 0; k < 300000; ++k) {
    many += "(;SZ[19];B[";
    many += static_cast<char>('a' + k % 19);
    many += static_cast<char>('a' + k / 19 % 19);
    many += "];W[pd])\n";
  }
  fs::create_directories(scratch / "c");
  writefile(scratch / "c" / "many.sgfs", many);
  writefile(scratch / "c" / "a.sgf", good);
  ASSERT_EQ(tree({"--pack", "new.npz", "c"}).status, 0);
  const std::string whole = readfile(scratch / "new.npz");
  ASSERT_EQ(tree({"--pack", "old.npz", "c/a.sgf"}).status, 0);
  const std::string old = readfile(scratch / "old.npz");
  const std::regex temporary(R"(\.p\.npz\.[A-Za-z0-9]{6})");

  // When to kill: the size of the temporary file reached (-1: at once).
  struct instant {
    const char* name;
    std::intmax_t bytes;
    int sig;
  };
  for (const instant& when :
       {instant{"atonce", -1, SIGKILL}, instant{"temporaryopen", 0, SIGKILL},
        instant{"writing", 1, SIGKILL}, instant{"megabyte", 1 << 20, SIGKILL},
        instant{"fourmegabytes", 4 << 20, SIGKILL}, instant{"stopped", 0, SIGTERM}}) {
    SCOPED_TRACE(when.name);
    fs::copy_file(scratch / "old.npz", scratch / "p.npz", fs::copy_options::overwrite_existing);
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 2) < 0 || chdir(scratch.path().c_str()) != 0) _exit(127);
      execl(SGFNUM_TREE_BIN, SGFNUM_TREE_BIN, "-j", "2", "--pack", "p.npz", "c",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    while (when.bytes >= 0 && !ended) {
      bool reached = false;
      for (const auto& e : fs::directory_iterator(scratch)) {
        std::error_code error;
        const std::string name = e.path().filename();
        if (std::regex_match(name, temporary) &&
            static_cast<std::intmax_t>(fs::file_size(e.path(), error)) >= when.bytes && !error)
          reached = true;
      }
      if (reached) break;
      ended = waitpid(child, &status, WNOHANG) == child;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!ended) {
      ASSERT_EQ(kill(child, when.sig), 0);
      ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    std::size_t temporaries = 0;
    for (const std::string& name : names(scratch)) {
      if (!std::regex_match(name, temporary)) continue;
      ++temporaries;
      fs::remove(scratch / name);
    }
    const std::string now = readfile(scratch / "p.npz");
    EXPECT_TRUE(now == old || now == whole) << now.size();
    EXPECT_LE(temporaries, 1u);
    if (when.sig == SIGTERM && !ended) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
      EXPECT_EQ(now, old);
      EXPECT_EQ(temporaries, 0u);
    }
    EXPECT_EQ(names(scratch), (std::set<std::string>{"c", "p.npz", "old.npz", "new.npz"}));
  }
}

// Takes a count; gives a record of that many small games, each its own tree.
std::string manygames(int count, int seed) {
  std::string many;
  for (int k = 0; k < count; ++k) {
    many += "(;SZ[19]KM[6.5];B[";
    many += static_cast<char>('a' + (k + seed) % 19);
    many += static_cast<char>('a' + k / 19 % 19);
    many += "];W[pd])\n";
  }
  return many;
}

// Under a budget far smaller than the rows, they are spilled into files and
// merged at the end: the pack is the same bytes as without a limit, written
// into a file or through standard output, its duplicates found and reported
// alike from the merged file, and no spill file is left.
TEST_F(PackRun, ASmallBudgetGivesTheSameBytes) {
  writemany(scratch / "c");
  fs::create_directories(scratch / "c" / "big");
  for (const char* name : {"r0", "r1", "r2", "r3", "r4", "r5"})
    writefile(scratch / "c" / "big" / (std::string(name) + ".sgfs"), manygames(30000, name[1]));
  // Where a game was cut goes through the spill files too; its record's
  // games, White's first, are no others'.
  std::string cut;
  for (int k = 0; k < 30000; ++k)
    cut += "(;SZ[19];W[" + std::string{static_cast<char>('a' + k % 19)} +
           static_cast<char>('a' + k / 19 % 19) + "];B[pd])\n";
  writefile(scratch / "c" / "big" / "s.sgfs", cut + "(;SZ[9];W[ih]C[\xFF])");
  ASSERT_TRUE(fs::exists(scratch / "c" / "many"));
  fs::create_directory(scratch / "tmp");
  ASSERT_EQ(tree({"-j", "3", "--pack", "whole.npz", "--report", "whole.tsv", "c"}).status, 0);
  const toolrun small =
      tree({"-j", "3", "--memory", "1K", "--pack", "small.npz", "--report", "small.tsv", "c"});
  EXPECT_EQ(small.status, 0) << small.err;
  const toolrun through = runcommand(
      scratch, aftershell("exec > through.npz",
                          {"/usr/bin/env", "TMPDIR=" + (scratch / "tmp").string(), SGFNUM_TREE_BIN,
                           "-j", "3", "--memory", "1K", "--pack", "-", "c"}));
  EXPECT_EQ(through.status, 0) << through.err;
  const std::string whole = readfile(scratch / "whole.npz");
  EXPECT_GT(whole.size(), 8u << 20);
  EXPECT_TRUE(readfile(scratch / "small.npz") == whole);
  EXPECT_TRUE(readfile(scratch / "through.npz") == whole);
  // The reports differ only in the name of the pack, their games' output.
  const std::string report = readfile(scratch / "whole.tsv");
  EXPECT_TRUE(std::regex_replace(readfile(scratch / "small.tsv"), std::regex("\tsmall\\.npz\n"),
                                 "\twhole.npz\n") == report);
  // Games 361 apart in one record play the same two points.
  EXPECT_NE(report.find("c/big/r0.sgfs#361\tconverted\tduplicate of c/big/r0.sgfs#0\t"),
            std::string::npos);
  EXPECT_NE(report.find("c/big/s.sgfs#30000\tconverted\tcut at byte 0xFF at offset 15\t"),
            std::string::npos);
  EXPECT_EQ(names(scratch), (std::set<std::string>{"c", "tmp", "whole.npz", "small.npz",
                                                   "through.npz", "whole.tsv", "small.tsv"}));
  EXPECT_TRUE(fs::is_empty(scratch / "tmp"));
}

// One compressed record of a million empty games: its rows, its list of trees
// and its messages are not held whole, so that the run fits an address space
// far smaller than they would take (before, it failed for memory).
TEST_F(PackRun, ARecordOfManyGamesFitsAnAddressSpaceLimit) {
#ifdef SGFNUM_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#else
  std::string empty(2000000, '(');
  for (std::size_t k = 1; k < empty.size(); k += 2) empty[k] = ')';
  writefile(scratch / "e.sgf", empty);
  ASSERT_EQ(runcommand(scratch, {"/bin/sh", "-c", "gzip -9 e.sgf"}).status, 0);
  const toolrun run = runcommand(
      scratch,
      aftershell("exec 2> /dev/null", {"/usr/bin/prlimit", "--as=250000000", SGFNUM_TREE_BIN, "-j",
                                       "2", "--memory", "16m", "--pack", "p.npz", "e.sgf.gz"}));
  EXPECT_EQ(run.status, 0);
  const toolrun read =
      runcommand(scratch, {SGFNUM_PYTHON3, "-c",
                           "import numpy as np; p = np.load('p.npz'); "
                           "print(len(p['size']), set(p['outcome'].tolist()), p['game'][-1], "
                           "p['path'].tobytes())"});
  EXPECT_EQ(read.out, "1000000 {1} 999999 b'e.sgf.gz'\n") << read.err;
#endif
}

// A record whose games run out of memory after some were spilled: those are
// in the pack, and the report says so, game by game once the pack is
// written, after the record's failure; it names no game the pack lacks, and
// the pack holds none it does not name.
TEST_F(PackRun, ARecordThatFailsAfterASpillReportsTheGamesPacked) {
#ifdef SGFNUM_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#else
  std::string record;
  for (int k = 0; k < 70000; ++k) record += "(;SZ[19];B[aa])";
  // A last game too large to be copied within the limit.
  record += "(;SZ[19];B[aa]C[" + std::string(150000000, 'x') + "])";
  writefile(scratch / "big.sgfs", record);
  record = {};
  const toolrun run = runcommand(
      scratch, aftershell("exec 2> /dev/null",
                          {"/usr/bin/prlimit", "--as=600000000", SGFNUM_TREE_BIN, "-j1", "--memory",
                           "4m", "--pack", "p.npz", "--report", "r.tsv", "big.sgfs"}));
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = linesof(readfile(scratch / "r.tsv"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "big.sgfs\tunreadable\tCannot allocate memory\t");
  const std::size_t packed = lines.size() - 2;
  EXPECT_EQ(lines[2], "big.sgfs#0\tconverted\t\tp.npz");
  EXPECT_EQ(lines.back(), "big.sgfs#" + std::to_string(packed - 1) +
                              "\tconverted\tduplicate of big.sgfs#0\tp.npz");
  const toolrun read = runcommand(
      scratch, {SGFNUM_PYTHON3, "-c", "import numpy as np; print(len(np.load('p.npz')['size']))"});
  EXPECT_EQ(read.out, std::to_string(packed) + "\n") << read.err;
#endif
}

// Each finding in the report's detail column, a game's findings joined.
TEST_F(PackRun, TheReportSaysWhatTheRulesFound) {
  const std::map<std::string, std::string> records = {
      {"a.sgf", "(;SZ[9];B[aa];W[aa])"},
      {"b.sgf", "(;SZ[9];B[aa];W[jj])"},
      {"c.sgf", "(;SZ[9]AB[ba][ab];W[aa])"},
      {"d.sgf", "(;SZ[9]AB[dc][cd][de]AW[ec][dd][fd][ee];B[ed];W[dd])"},
      {"e.sgf", "(;SZ[9]AB[cc]AW[cc];B[dd])"},
      {"f.sgf", "(;SZ[9]AB[cc]AW[cc];B[dd])"},
      {"g.sgf", "(;SZ[9];B[aa];W[bb])"},
  };
  for (const auto& [name, bytes] : records) writefile(scratch / name, bytes);
  const toolrun run = tree({"--pack", "p.npz", "--report", "r.tsv", "a.sgf", "b.sgf", "c.sgf",
                            "d.sgf", "e.sgf", "f.sgf", "g.sgf"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readfile(scratch / "r.tsv"),
            "path\toutcome\tdetail\toutput\n"
            "a.sgf\tconverted\tillegal move 2: occupied\tp.npz\n"
            "b.sgf\tconverted\tillegal move 2: off the board\tp.npz\n"
            "c.sgf\tconverted\tillegal move 1: suicide\tp.npz\n"
            "d.sgf\tconverted\tillegal move 2: ko\tp.npz\n"
            "e.sgf\tconverted\tillegal setup\tp.npz\n"
            "f.sgf\tconverted\tillegal setup; duplicate of e.sgf\tp.npz\n"
            "g.sgf\tconverted\t\tp.npz\n");
  EXPECT_NE(run.err.find("7 games from 7 records: 7 converted (0 unchanged), 0 refused (0 "
                         "boardsize, 0 firstmove, 0 movelist), 0 unreadable, 0 unwritten, 6 with "
                         "an illegal move, 1 duplicate; "),
            std::string::npos)
      << run.err;
}

// A 0xFF ends only the game it stands in: each game is cut at its own first
// 0xFF, its row what sgfnum gives for its bytes up to there, and the report
// says where (joined with what else was found); the summary counts the cut
// games. One outside every game tree cuts none, and the games after a cut
// are whole.
TEST_F(PackRun, A0xFFCutsOnlyTheGameItStandsIn) {
  // Each game as its bytes up to the cut, where it holds a 0xFF.
  const std::vector<record> records = {
      // A Latin-1 comment on the first move: the game keeps that move.
      {"latin1.sgf",
       "(;SZ[9]PB[Andr\xE9];B[aa]C[caf\xE9 \xFF au lait];W[bb];B[cc];W[dd])",
       {{"(;SZ[9]PB[Andr\xE9];B[aa]C[caf\xE9 ",
         1,
         0,
         0,
         nan,
         0,
         0,
         0,
         nan,
         "",
         {{"PB", "Andr\xE9"}}}}},
      // Game 2 of 4 cut after its second move, the two after it whole.
      {"four.sgfs",
       "(;SZ[9];B[aa])\n(;SZ[9];B[bb];W[bb]C[\xFF];B[cc])\n(;SZ[9];B[cc];W[dd])\n(;SZ[13];B[dd])\n",
       {{"(;SZ[9];B[aa])", 1, 0, 0, nan, 0, 0, 0, nan},
        {"(;SZ[9];B[bb];W[bb]C[", 1, 0, 0, nan, 0, 0, 0, nan},
        {"(;SZ[9];B[cc];W[dd])", 1, 0, 0, nan, 0, 0, 0, nan},
        {"(;SZ[13];B[dd])", 2, 0, 0, nan, 0, 0, 0, nan}}},
      {"between.sgfs",
       "(;SZ[9];B[ee])\xFF\n(;SZ[9];B[ff])\xFF",
       {{"(;SZ[9];B[ee])", 1, 0, 0, nan, 0, 0, 0, nan},
        {"(;SZ[9];B[ff])", 1, 0, 0, nan, 0, 0, 0, nan}}},
      // A record in UTF-16 begins with 0xFF: nothing of it is left.
      {"utf16.sgf",
       std::string("\xFF\xFE(\0;\0S\0Z\0[\0"
                   "9\0]\0)\0",
                   18),
       {{"", 0, -1, 1, nan, 0, 0, 0, nan}}},
  };
  writerecords(scratch / "c", records);
  const auto expected = assgfnumwrites(scratch, records);
  const toolrun run = tree({"--pack", "p.npz", "--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dump(scratch / "p.npz"), expecteddump(expected));
  EXPECT_EQ(readfile(scratch / "r.tsv"),
            "path\toutcome\tdetail\toutput\n"
            "c/between.sgfs#0\tconverted\t\tp.npz\n"
            "c/between.sgfs#1\tconverted\t\tp.npz\n"
            "c/four.sgfs#0\tconverted\t\tp.npz\n"
            "c/four.sgfs#1\tconverted\tcut at byte 0xFF at offset 21; illegal move 2: "
            "occupied\tp.npz\n"
            "c/four.sgfs#2\tconverted\t\tp.npz\n"
            "c/four.sgfs#3\tconverted\t\tp.npz\n"
            "c/latin1.sgf\tconverted\tcut at byte 0xFF at offset 29; duplicate of "
            "c/four.sgfs#0\tp.npz\n"
            "c/utf16.sgf\tboardsize\tcut at byte 0xFF at offset 0\t\n");
  EXPECT_NE(run.err.find("8 games from 4 records: 7 converted (0 unchanged), 1 refused (1 "
                         "boardsize, 0 firstmove, 0 movelist), 0 unreadable, 0 unwritten, 1 with "
                         "an illegal move, 1 duplicate, 3 cut at 0xFF; "),
            std::string::npos)
      << run.err;
}

// A FILE that turns out, at the end, to be a record the run read (a hard
// link to one) is left as it was.
TEST_F(PackRun, NeverReplacesARecordTheRunRead) {
  fs::create_directories(scratch / "c");
  writefile(scratch / "c" / "a.sgf", good);
  fs::create_hard_link(scratch / "c" / "a.sgf", scratch / "c" / "same.npz");
  const toolrun run = tree({"--pack", "c/same.npz", "c"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(linesof(run.err).front().ends_with("--pack c/same.npz: is read by this run"))
      << run.err;
  EXPECT_EQ(readfile(scratch / "c" / "same.npz"), good);
  EXPECT_EQ(names(scratch / "c"), (std::set<std::string>{"a.sgf", "same.npz"}));
}

// --default-size gives every game with no SZ[ its size, as it gives a
// record's; a game with a size of its own keeps it.
TEST_F(PackRun, TheDefaultSizeAppliesToEachGame) {
  writefile(scratch / "two.sgfs", "(;B[pd];W[dp])\n(;SZ[9];W[ee])\n(;SZ[7];B[aa])\n");
  ASSERT_EQ(tree({"--default-size", "13", "--pack", "p.npz", "two.sgfs"}).status, 0);
  const toolrun run = runcommand(
      scratch, {SGFNUM_PYTHON3, "-c",
                "import numpy as np; p = np.load('p.npz'); "
                "print(p['size'].tolist(), p['outcome'].tolist(), p['move_start'].tolist())"});
  EXPECT_EQ(run.out, "[2, 1, 0] [0, 0, 1] [0, 2, 3, 3]\n") << run.err;
}

// Without --pack a record of several games converts whole, as sgfnum
// converts it, and the summary says how many there were.
TEST_F(PackRun, WithoutItARecordOfSeveralGamesConvertsAsSgfnumDoesAndIsCounted) {
  const std::vector<record> records = collection();
  writerecords(scratch / "c", records);
  writerecords(scratch / "ref", records);
  const toolrun run = tree({"c"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::size_t several = 0;
  for (const record& r : records) {
    const fs::path path = scratch / "ref" / r.path;
    runtool(path.parent_path(), {path.filename()});
    if (r.games.size() > 1) ++several;
  }
  ASSERT_EQ(several, 2u);
  EXPECT_EQ(readfile(scratch / "c" / "lines.csv"), readfile(scratch / "ref" / "lines.csv"));
  std::map<std::string, std::string> got, want;
  for (const std::string& path : filesbelow(scratch / "c"))
    got[path] = readfile(scratch / "c" / path);
  for (const std::string& path : filesbelow(scratch / "ref"))
    want[path] = readfile(scratch / "ref" / path);
  EXPECT_EQ(got, want);
  EXPECT_NE(linesof(run.err).back().find("; 2 records held several games (--pack converts them "
                                         "all); "),
            std::string::npos)
      << run.err;
}

// Reads two packs through NumPy; fails unless they hold the same games, the
// paths of the second read with its first argument's prefix in place of the
// second's.
constexpr const char* samegames = R"(
import sys
sys.path.insert(0, sys.argv[1])
import packgames
files = packgames.games(sys.argv[2])
packed = packgames.games(sys.argv[3])
old, new = sys.argv[4].encode(), sys.argv[5].encode()
renamed = [(row[0].replace(old, new, 1),) + row[1:] for row in packed]
assert len(files) > 0
assert renamed == files, (len(renamed), len(files))
)";

TEST_F(PackRun, TakesArchiveMembersAndCompressedRecordsAsTheirFiles) {
  const std::vector<record> records = collection();
  writerecords(scratch / "c", records);
  fs::create_directory(scratch / "packed");
  ASSERT_EQ(runcommand(scratch, {"/bin/sh", "-c",
                                 "bsdtar -czf packed/c.tar.gz -C c . && mkdir packed/z && "
                                 "gzip -c c/lines.sgfs > packed/z/lines.sgf.gz && "
                                 "mkdir z && cp c/lines.sgfs z/lines.sgf"})
                .status,
            0);
  ASSERT_EQ(tree({"--pack", "files.npz", "c"}).status, 0);
  const toolrun run = tree({"--pack", "archive.npz", "packed/c.tar.gz"});
  ASSERT_EQ(run.status, 0) << run.err;
  // No folder stands for the archive: a pack writes nothing beside it.
  EXPECT_EQ(filesbelow(scratch / "packed"), (std::set<std::string>{"c.tar.gz", "z/lines.sgf.gz"}));
  const toolrun same =
      runcommand(scratch, {SGFNUM_PYTHON3, "-c", samegames, SGFNUM_SOURCE_DIR "/testing",
                           "files.npz", "archive.npz", "packed/c.tar.gz/", "c/"});
  EXPECT_EQ(same.status, 0) << same.err;

  ASSERT_EQ(tree({"--pack", "plain.npz", "z"}).status, 0);
  ASSERT_EQ(tree({"--pack", "compressed.npz", "packed/z"}).status, 0);
  const toolrun compressed =
      runcommand(scratch, {SGFNUM_PYTHON3, "-c", samegames, SGFNUM_SOURCE_DIR "/testing",
                           "plain.npz", "compressed.npz", "packed/z/lines.sgf.gz", "z/lines.sgf"});
  EXPECT_EQ(compressed.status, 0) << compressed.err;
}

}  // namespace
