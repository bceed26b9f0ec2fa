// Packs written by the library and read back by NumPy through Debian's own
// python3: every array against the output files that the chain writes for
// the same games, in every form a pack can take.
#include "tree/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "testing/generate.h"
#include "testing/loadmemory.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// What one game must become in the pack: its codes and root facts; its
// points come from the output file that the chain writes for its bytes.
struct game {
  std::string bytes;  // the game tree as it stands in the record
  int size, first, outcome;
  float komi;
  int handicap, winner, winby;
  float margin;
  std::string csv = "";  // the output file; expectedcsv(bytes) when not given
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
                           int winner, int winby) {
    const std::string bytes = readfile(examples / (name + ".sgf"));
    const std::string csv = readfile(examples / "expected" / (name + ".csv"));
    return record{"examples/" + name + ".sgf",
                  bytes,
                  {{bytes, size, first, 0, komi, handicap, winner, winby, nan, csv}}};
  };
  std::vector<record> all = {
      example("worked", 1, 1, nan, 0, 0, 0),
      example("handicap13", 2, 1, nan, 4, 0, 0),
      example("opening19", 3, 0, 6.5f, 0, 1, 2),
      example("lowercase-crlf", 3, 0, nan, 0, 0, 0),
      {"b/good.sgf", good, {{good, 3, 0, 0, nan, 0, 0, 0, nan}}},
      {"a/other.sgf", other, {{other, 1, 1, 0, nan, 0, 0, 0, nan}}},
      // Paths sort as bytes: 0xC3 comes after 'z'.
      {"z.sgf", "(;SZ[9];B[aa])", {{"(;SZ[9];B[aa])", 1, 0, 0, nan, 0, 0, 0, nan}}},
      {"\xC3\xA9.sgf", "(;SZ[9];W[]KM[1])", {{"(;SZ[9];W[]KM[1])", 1, 1, 0, nan, 0, 0, 0, nan}}},
      {"refused/size.sgf", "(;KM[5];W[pd])", {{"(;KM[5];W[pd])", 0, 1, 1, 5, 0, 0, 0, nan}}},
      {"refused/first.sgf",
       "(;SZ[19]AB[dd]RE[0])",
       {{"(;SZ[19]AB[dd]RE[0])", 3, -1, 2, nan, 0, 3, 0, nan}}},
      severalgames("multi.sgf",
                   {{"(;SZ[19]KM[7.5]RE[W+3.5]AB[dd];B[pd];W[dp])", 3, 0, 0, 7.5f, 0, 2, 1, 3.5f},
                    {"(;SZ[21]KM[6.5]RE[B+R];B[pd])", 0, 0, 1, 6.5f, 0, 1, 2, nan},
                    {"(;SZ[9]HA[2]AB[cc][gg]RE[Void];W[ee];B[])", 1, 1, 0, nan, 2, 4, 0, nan},
                    {"(;SZ[13]RE[B+T]C[KM[1\\]];B[dd];B[ee])", 2, 0, 3, nan, 0, 1, 3, nan},
                    {"(;SZ[19]aw[pp](;W[dd])(;B[aa]))", 3, 1, 0, nan, 0, 0, 0, nan}},
                   {"\xEF\xBB\xBF", "\n junk [(] ", "", "\r\n", ")", "\n"}),
      severalgames("lines.sgfs",
                   {{"(;SZ[19];B[pd])", 3, 0, 0, nan, 0, 0, 0, nan},
                    {"(;SZ[19]re[w+resign];W[dd];B[pp])", 3, 1, 0, nan, 0, 2, 2, nan}},
                   {"", "\n", "\n"}),
  };
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    const std::string bytes = typicalgame(seed, 150 + static_cast<int>(seed) * 20);
    all.push_back({"generated/" + std::to_string(seed) + ".sgf",
                   bytes,
                   {{bytes, 3, 0, 0, 6.5f, 0, 1, 2, nan}}});
  }
  return all;
}

// Takes a record; packs it into the rows, loaded as a file is.
void pack(packrows& rows, const record& r) {
  loadedrecord loaded = loadmemory(bytesof(r.bytes));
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

// Takes records; gives what the reading script prints for their pack: each
// array's name, dtype, shape and values, in the pack's order.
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
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (const char c : records[r].path) path.push_back(static_cast<unsigned char>(c));
    pathstart.push_back(path.size());
    for (std::size_t g = 0; g < records[r].games.size(); ++g, ++games) {
      const game& e = records[r].games[g];
      std::string csv = e.csv.empty() ? expectedcsv(e.bytes) : e.csv;
      EXPECT_EQ(csv.empty(), e.outcome != 0) << e.bytes;
      if (!csv.empty()) {
        EXPECT_EQ(csv.substr(0, 6), "4\r\n" + std::to_string(e.size) + "\r\n") << e.bytes;
        appendpoints(csv, '5', black);
        appendpoints(csv, '6', white);
        appendpoints(csv, '7', moves);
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
  return out;
}

// Checks the zip (every member stored, in order, its CRC right), loads the
// pack as a user would and prints every array: name, dtype, shape, values
// (floats as their bits).
constexpr const char* readpack = R"(
import sys, zipfile, numpy as np
names = ['size', 'first', 'outcome', 'record', 'game', 'moves', 'move_start', 'black',
         'black_start', 'white', 'white_start', 'path', 'path_start', 'komi', 'handicap',
         'winner', 'win_by', 'margin']
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    assert [i.filename for i in z.infolist()] == [n + '.npy' for n in names]
    assert all(i.compress_type == zipfile.ZIP_STORED for i in z.infolist())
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
  EXPECT_EQ(writepackto(fd, parts, 0), 0);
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
  // A full device fails the write; the temporary file goes with it.
  if (fs::exists("/dev/full")) {
    const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writepackto(fd, parts), ENOSPC);
    close(fd);
  }
}

}  // namespace
