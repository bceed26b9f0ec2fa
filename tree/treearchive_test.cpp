// The built sgfnum-tree over archives and compressed records: every member's
// output byte for byte against sgfnum converting the same record alone, the
// names the report gives members, hostile and damaged archives, the memory a
// bomb takes, a budget smaller than any member, shards and reruns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/generate.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"
#include "tree/shard.h"

namespace fs = std::filesystem;

namespace {

const std::string awkwardscript = SGFNUM_SOURCE_DIR "/testing/awkward.sh";

// Takes a folder and a shell line; runs the line there and gives whether it
// succeeded.
bool inshell(const fs::path& dir, const std::string& line) {
  const toolrun run = runcommand(dir, {"/bin/bash", "-c", "set -e; " + line});
  EXPECT_EQ(run.status, 0) << line << "\n" << run.err;
  return run.status == 0;
}

// Takes a folder and the arguments; runs the built sgfnum-tree there.
toolrun tree(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), SGFNUM_TREE_BIN);
  return runcommand(dir, args);
}

// Takes a folder; gives every entry below it, links not followed: a regular
// file as its bytes, a link as "-> target", a folder as "<folder>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().lexically_relative(root);
    if (e.is_symlink())
      seen[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file())
      seen[name] = readfile(e.path());
    else
      seen[name] = e.is_directory() ? "<folder>" : "<other>";
  }
  return seen;
}

// Takes a snapshot; gives its folders and outputs alone.
std::map<std::string, std::string> outputsof(const std::map<std::string, std::string>& all) {
  std::map<std::string, std::string> kept;
  for (const auto& [path, bytes] : all)
    if (bytes == "<folder>" || path.ends_with(".csv")) kept.emplace(path, bytes);
  return kept;
}

// A report's lines after its header, as path and "word\tdetail", in any
// order; a path may come more than once.
using reportlines = std::multiset<std::pair<std::string, std::string>>;

reportlines readreport(const std::string& text) {
  reportlines lines;
  EXPECT_TRUE(text.starts_with("path\toutcome\tdetail\toutput\n")) << text;
  for (std::size_t at = text.find('\n') + 1, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    const std::size_t last = line.rfind('\t');
    lines.emplace(line.substr(0, tab), line.substr(tab + 1, last - tab - 1));
  }
  return lines;
}

// Takes a report's text; gives the output column of each line, by path.
std::map<std::string, std::string> reportoutputs(const std::string& text) {
  std::map<std::string, std::string> outputs;
  for (std::size_t at = text.find('\n') + 1, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    outputs[line.substr(0, line.find('\t'))] = line.substr(line.rfind('\t') + 1);
  }
  return outputs;
}

// Takes standard error's text and a message; gives whether one of its lines
// is that message, with or without the program's name before it.
bool says(const std::string& err, const std::string& message) {
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = err.substr(at, end - at);
    if (line == message || line == "sgfnum-tree: " + message) return true;
  }
  return false;
}

// Takes standard error's text; gives its last line, the summary.
std::string lastline(const std::string& err) {
  const std::size_t end = err.ends_with('\n') ? err.size() - 1 : err.size();
  const std::size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

// Takes a number; gives the record name gNUMBER.sgf.
std::string numbered(int k) { return "g" + std::to_string(k) + ".sgf"; }

// The refused records of the collection, by path, with their report lines.
const std::map<std::string, std::string> refusals = {{"refused.sgf", "boardsize\t"},
                                                     {"nomove.SGF", "firstmove\t"},
                                                     {"2019/moves.sgf", "movelist\t"}};

// Takes a folder; writes below it the collection archives are made of:
// generated games and the bundled examples in nested folders, one with a
// blank in its name, the refusals, and a file that is no record.
void writecollection(const fs::path& c) {
  fs::create_directories(c / "2019" / "04" / "01");
  fs::create_directories(c / "spring open");
  fs::create_directories(c / "examples");
  for (int k = 0; k < 30; ++k) {
    const fs::path folder = k % 3 == 0   ? c / "2019" / "04" / "01"
                            : k % 3 == 1 ? c / "spring open"
                                         : c;
    writefile(folder / numbered(k), typicalgame(static_cast<std::uint32_t>(k), 40 + 7 * k));
  }
  writefile(c / "refused.sgf", "(;SZ[7];B[aa])");
  writefile(c / "nomove.SGF", "(;SZ[19]C[only talk])");
  writefile(c / "2019" / "moves.sgf", "(;SZ[19];B[pd];B[dp])");
  writefile(c / "notes.txt", good);
  for (const auto& e : fs::directory_iterator(fs::path(SGFNUM_SOURCE_DIR) / "examples"))
    if (e.path().extension() == ".sgf")
      fs::copy_file(e.path(), c / "examples" / e.path().filename());
}

// Takes a folder holding the collection in "c"; converts a copy of it, "ref",
// with sgfnum alone and gives its folders and outputs, the outputs every
// archive of it must give.
std::map<std::string, std::string> convertcopy(const fs::path& dir) {
  fs::copy(dir / "c", dir / "ref", fs::copy_options::recursive);
  const auto run =
      runcommand(dir, {"/bin/bash", awkwardscript, "alone", SGFNUM_BIN, (dir / "ref").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  return outputsof(snapshot(dir / "ref"));
}

// Takes the collection's outputs and what its members are named by;
// gives the report lines of its records.
reportlines expectedreport(const std::map<std::string, std::string>& outputs,
                           const std::string& prefix, const std::string& word) {
  reportlines lines;
  for (const auto& [path, bytes] : outputs)
    if (path.ends_with(".csv") && !path.starts_with("notes"))
      lines.emplace(prefix + path.substr(0, path.size() - 3) + "sgf", word);
  for (const auto& [path, line] : refusals) lines.emplace(prefix + path, line);
  return lines;
}

struct formatrow {
  const char* name;
  std::string suffix;  // of the archive's name
  std::string make;    // makes the archive A from the folder c
};

class TreeArchive : public testing::TestWithParam<formatrow> {};

// Beside the archive, under --into, the archive given as PATH, and again over
// the outputs: each member's output is sgfnum's, in the folder named after the
// archive, and a rerun finds every output unchanged.
TEST_P(TreeArchive, EveryMemberConvertsAsSgfnumAlone) {
  const scratchfolder dir;
  writecollection(dir / "c");
  const auto outputs = convertcopy(dir);
  fs::create_directory(dir / "games");
  const std::string archive = "games/kgs" + GetParam().suffix;
  std::string make = GetParam().make;
  make.replace(make.find('A'), 1, archive);
  ASSERT_TRUE(inshell(dir, make));
  ASSERT_TRUE(fs::exists(dir / archive));

  const auto beside = tree(dir, {"--report", "r.tsv", "games"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(outputsof(snapshot(dir / "games" / "kgs")), outputs);
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            expectedreport(outputs, archive + "/", "converted\t"));
  // The output column names each member's output.
  for (const auto& [path, output] : reportoutputs(readfile(dir / "r.tsv"))) {
    if (output.empty()) continue;
    const std::string below = path.substr(archive.size() + 1);
    EXPECT_EQ(output, "games/kgs/" + below.substr(0, below.size() - 3) + "csv") << path;
  }
  EXPECT_TRUE(says(beside.err, archive + "/refused.sgf: boardsize not supported")) << beside.err;

  const auto into = tree(dir, {"--into", "out", "games"});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(snapshot(dir / "out" / "games" / "kgs"), outputs);
  const auto start = tree(dir, {"--into", "top", archive});
  EXPECT_EQ(start.status, 0) << start.err;
  std::map<std::string, std::string> placed;
  for (const auto& [path, bytes] : outputs) placed.emplace("kgs/" + path, bytes);
  placed.emplace("kgs", "<folder>");
  EXPECT_EQ(snapshot(dir / "top"), placed);

  const auto rerun = tree(dir, {"--report", "r.tsv", "games"});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(outputsof(snapshot(dir / "games" / "kgs")), outputs);
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            expectedreport(outputs, archive + "/", "unchanged\t"));
  std::size_t csv = 0;
  for (const auto& [path, bytes] : outputs) csv += path.ends_with(".csv") ? 1U : 0U;
  EXPECT_NE(lastline(rerun.err).find(" " + std::to_string(csv) + " converted (" +
                                     std::to_string(csv) + " unchanged)"),
            std::string::npos)
      << rerun.err;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TreeArchive,
    testing::Values(formatrow{"tar", ".tar", "bsdtar -cf A -C c ."},
                    formatrow{"tar_plain_names", ".tar", "cd c && bsdtar -cf ../A *"},
                    formatrow{"tar_gz", ".tar.gz", "bsdtar -czf A -C c ."},
                    formatrow{"tgz", ".tgz", "bsdtar -cf - -C c . | gzip > A"},
                    formatrow{"tar_bz2", ".tar.bz2", "bsdtar -cjf A -C c ."},
                    formatrow{"tbz2", ".tbz2", "bsdtar -cf - -C c . | bzip2 > A"},
                    formatrow{"tbz_any_case", ".TBZ", "bsdtar -cf - -C c . | bzip2 > A"},
                    formatrow{"tar_xz", ".tar.xz", "bsdtar -cJf A -C c ."},
                    formatrow{"txz", ".txz", "bsdtar -cf - -C c . | xz > A"},
                    formatrow{"tar_zst", ".tar.zst", "bsdtar --zstd -cf A -C c ."},
                    formatrow{"tzst", ".tzst", "bsdtar -cf - -C c . | zstd -q > A"},
                    formatrow{"zip", ".zip", "bsdtar --format zip -cf A -C c ."},
                    formatrow{"sevenzip", ".7z", "bsdtar --format 7zip -cf A -C c ."}),
    casename);

struct compressrow {
  const char* name;
  std::string suffix;   // of the compressed record's name
  std::string command;  // compresses the standard input to the standard output
};

class Compressed : public testing::TestWithParam<compressrow> {};

// g.sgf.gz writes g.csv, as g.sgf would, beside it, under --into and given
// as PATH; a refused one is reported as g.sgf would be.
TEST_P(Compressed, WritesTheOutputOfTheRecordItHolds) {
  const scratchfolder dir;
  const std::string record = typicalgame(7, 120);
  fs::create_directories(dir / "ref");
  writefile(dir / "ref" / "g.sgf", record);
  ASSERT_EQ(runtool(dir / "ref", {"g.sgf"}).status, 1);
  const std::string expected = readfile(dir / "ref" / "g.csv");
  ASSERT_NE(expected, "");
  fs::create_directories(dir / "games");
  writefile(dir / "g.sgf", record);
  writefile(dir / "r.sgf", "(;SZ[7];B[aa])");
  const std::string g = "games/g.sgf" + GetParam().suffix;
  const std::string r = "games/r.sgf" + GetParam().suffix;
  ASSERT_TRUE(inshell(dir, GetParam().command + " < g.sgf > " + g + " && " + GetParam().command +
                               " < r.sgf > " + r + " && rm g.sgf r.sgf"));

  const auto beside = tree(dir, {"--report", "r.tsv", "games"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(readfile(dir / "games" / "g.csv"), expected);
  EXPECT_FALSE(fs::exists(dir / "games" / "r.csv"));
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            (reportlines{{g, "converted\t"}, {r, "boardsize\t"}}));
  EXPECT_TRUE(says(beside.err, r + ": boardsize not supported")) << beside.err;
  const auto into = tree(dir, {"--into", "out", "games", g});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(readfile(dir / "out" / "games" / "g.csv"), expected);
  EXPECT_EQ(readfile(dir / "out" / "g.csv"), expected);
  const auto rerun = tree(dir, {"--report", "r.tsv", g});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), (reportlines{{g, "unchanged\t"}}));
}

INSTANTIATE_TEST_SUITE_P(Compressions, Compressed,
                         testing::Values(compressrow{"gzip", ".gz", "gzip -c"},
                                         compressrow{"bzip2", ".bz2", "bzip2 -c"},
                                         compressrow{"xz", ".xz", "xz -c"},
                                         compressrow{"zstd", ".zst", "zstd -q -c"},
                                         compressrow{"any_case", ".GZ", "gzip -c"}),
                         casename);

struct hostilerow {
  const char* name;
  std::string make;                          // makes the archives in an empty folder
  std::vector<std::string> paths;            // given to sgfnum-tree
  int status;                                // its exit status
  reportlines report;                        // the report it writes
  std::vector<std::string> messages;         // lines it says, without the program's name
  std::map<std::string, std::string> files;  // that must then be there, with these bytes
  std::vector<std::string> absent;           // that must not be there
  std::string summary = "";                  // what the summary holds
};

class Hostile : public testing::TestWithParam<hostilerow> {};

// Names that climb out, links, damage and garbage: each says what it is,
// nothing is written where it should not be, and the run goes on.
TEST_P(Hostile, IsReportedAndWritesOnlyWhereItShould) {
  const scratchfolder dir;
  writefile(dir / "good.sgf", good);
  writefile(dir / "other.sgf", other);
  ASSERT_TRUE(inshell(dir, GetParam().make));
  std::vector<std::string> args{"--report", "r.tsv"};
  args.insert(args.end(), GetParam().paths.begin(), GetParam().paths.end());
  const auto run = tree(dir, args);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), GetParam().report) << run.err;
  for (const std::string& message : GetParam().messages)
    EXPECT_TRUE(says(run.err, message)) << message << "\n" << run.err;
  for (const auto& [path, bytes] : GetParam().files) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / path))) << path;
    EXPECT_EQ(readfile(dir / path), bytes) << path;
  }
  for (const std::string& path : GetParam().absent)
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / path))) << path;
  EXPECT_NE(lastline(run.err).find(GetParam().summary), std::string::npos) << run.err;
}

const std::string unsafe = "unwritten\tunsafe member name";

INSTANTIATE_TEST_SUITE_P(
    Cases, Hostile,
    testing::Values(
        hostilerow{
            "names_that_climb",
            "mkdir up mid && cp good.sgf up/a.sgf && cp other.sgf mid/b.sgf && bsdtar -cPf "
            "a.tar -s ',^up/,../,' -s ',^mid/,x/../../,' up/a.sgf mid/b.sgf good.sgf",
            {"a.tar"},
            1,
            {{"a.tar/../a.sgf", unsafe},
             {"a.tar/x/../../b.sgf", unsafe},
             {"a.tar/good.sgf", "converted\t"}},
            {"a.tar/../a.sgf: unsafe member name", "a.tar/x/../../b.sgf: unsafe member name"},
            {{"a/good.csv", goodcsv}},
            {"a.csv", "b.csv", "a/x", "up/a.csv", "mid/b.csv"},
            "2 unwritten"},
        hostilerow{
            "absolute_names",
            "bsdtar -cPf a.tgz -s ',^good,/sgfnum-absolute-member,' good.sgf other.sgf",
            {"a.tgz"},
            1,
            {{"a.tgz//sgfnum-absolute-member.sgf", unsafe}, {"a.tgz/other.sgf", "converted\t"}},
            {"a.tgz//sgfnum-absolute-member.sgf: unsafe member name"},
            {{"a/other.csv", othercsv}},
            {"/sgfnum-absolute-member.csv", "a/sgfnum-absolute-member.csv"},
            "1 unwritten"},
        hostilerow{"zip_names_that_climb",
                   "bsdtar --format zip -cPf a.zip -s ',^good,../up,' -s ',^other,/tmp/x/../../o,' "
                   "good.sgf other.sgf",
                   {"a.zip"},
                   1,
                   {{"a.zip/../up.sgf", unsafe}, {"a.zip//tmp/x/../../o.sgf", unsafe}},
                   {"a.zip/../up.sgf: unsafe member name"},
                   {},
                   {"up.csv", "a"},
                   "2 unwritten"},
        hostilerow{"links_beside_a_record",
                   "mkdir a && ln -s /etc/passwd l.sgf && ln -s ../other.sgf m.sgf && ln good.sgf "
                   "h.sgf && mkfifo f.sgf && bsdtar -cf a.tar l.sgf m.sgf good.sgf h.sgf f.sgf",
                   {"a.tar"},
                   0,
                   {{"a.tar/good.sgf", "converted\t"}},
                   {},
                   {{"a/good.csv", goodcsv}},
                   {"a/l.csv", "a/m.csv", "a/h.csv", "a/f.csv", "other.csv"},
                   "1 record: 1 converted"},
        hostilerow{"member_named_dot_sgf",
                   "cp good.sgf .sgf && bsdtar -cf a.tar .sgf",
                   {"a.tar"},
                   0,
                   {{"a.tar/.sgf", "converted\t"}},
                   {},
                   {{"a/.sgf.csv", goodcsv}},
                   {},
                   "1 converted"},
        hostilerow{"two_members_of_one_name",
                   "cp good.sgf x.sgf && bsdtar -cf a.tar x.sgf && cp other.sgf x.sgf && bsdtar "
                   "-rf a.tar x.sgf",
                   {"a.tar"},
                   1,
                   {{"a.tar/x.sgf", "converted\t"}, {"a.tar/x.sgf", "unwritten\tFile exists"}},
                   {"a.tar/x.sgf: could not write a/x.csv: File exists"},
                   {{"a/x.csv", goodcsv}},
                   {},
                   "1 unwritten"},
        hostilerow{"control_bytes_in_a_member_name",
                   "cp good.sgf \"$(printf 'n\\nl.sgf')\" && bsdtar -cf a.tar n*",
                   {"a.tar"},
                   0,
                   {{"a.tar/n\\nl.sgf", "converted\t"}},
                   {},
                   {{"a/n\nl.csv", goodcsv}},
                   {},
                   "1 converted"},
        hostilerow{"archive_inside_is_not_opened",
                   "bsdtar -cf inner.tar good.sgf && bsdtar --format zip -cf a.zip inner.tar "
                   "other.sgf && rm inner.tar",
                   {"a.zip"},
                   0,
                   {{"a.zip/other.sgf", "converted\t"}},
                   {},
                   {{"a/other.csv", othercsv}},
                   {"a/inner", "a/good.csv"},
                   "1 record: 1 converted"},
        hostilerow{"folder_beside_is_a_link",
                   "mkdir outside && ln -s outside a && bsdtar -cf a.tar good.sgf",
                   {"a.tar"},
                   1,
                   {{"a.tar/good.sgf", "unwritten\tNot a directory"}},
                   {"a.tar/good.sgf: could not write a/good.csv: Not a directory"},
                   {},
                   {"outside/good.csv"},
                   "1 unwritten"},
        hostilerow{
            "member_folder_is_a_link",
            "mkdir -p outside a sub && ln -s ../outside a/sub && cp good.sgf sub/x.sgf && "
            "bsdtar -cf a.tar sub/x.sgf other.sgf",
            {"a.tar"},
            1,
            {{"a.tar/sub/x.sgf", "unwritten\tNot a directory"}, {"a.tar/other.sgf", "converted\t"}},
            {"a.tar/sub/x.sgf: could not write a/sub/x.csv: Not a directory"},
            {{"a/other.csv", othercsv}},
            {"outside/x.csv"},
            "1 unwritten"},
        // Members in no order of folders: each folder left is opened again
        // when a member in it comes, and holds what it held.
        hostilerow{"folders_left_and_entered_again",
                   "mkdir -p a/s b && cp good.sgf a/x.sgf && cp other.sgf b/y.sgf && cp good.sgf "
                   "a/s/t.sgf && cp other.sgf b/w.sgf && cp other.sgf a/z.sgf && cp good.sgf "
                   "a/s/u.sgf && bsdtar -cf t.tar a/x.sgf b/y.sgf a/s/t.sgf b/w.sgf a/z.sgf "
                   "a/s/u.sgf && rm -r a b",
                   {"t.tar"},
                   0,
                   {{"t.tar/a/x.sgf", "converted\t"},
                    {"t.tar/b/y.sgf", "converted\t"},
                    {"t.tar/a/s/t.sgf", "converted\t"},
                    {"t.tar/b/w.sgf", "converted\t"},
                    {"t.tar/a/z.sgf", "converted\t"},
                    {"t.tar/a/s/u.sgf", "converted\t"}},
                   {},
                   {{"t/a/x.csv", goodcsv},
                    {"t/b/y.csv", othercsv},
                    {"t/a/s/t.csv", goodcsv},
                    {"t/b/w.csv", othercsv},
                    {"t/a/z.csv", othercsv},
                    {"t/a/s/u.csv", goodcsv}},
                   {},
                   "6 records: 6 converted (0 unchanged)"},
        hostilerow{"two_members_of_one_name_in_a_folder_entered_again",
                   "mkdir a b && cp good.sgf a/x.sgf && cp other.sgf b/y.sgf && bsdtar -cf t.tar "
                   "a/x.sgf b/y.sgf && cp other.sgf a/x.sgf && bsdtar -rf t.tar a/x.sgf && rm -r "
                   "a b",
                   {"t.tar"},
                   1,
                   {{"t.tar/a/x.sgf", "converted\t"},
                    {"t.tar/b/y.sgf", "converted\t"},
                    {"t.tar/a/x.sgf", "unwritten\tFile exists"}},
                   {"t.tar/a/x.sgf: could not write t/a/x.csv: File exists"},
                   {{"t/a/x.csv", goodcsv}, {"t/b/y.csv", othercsv}},
                   {},
                   "1 unwritten"},
        hostilerow{"member_folder_is_a_link_entered_again",
                   "mkdir -p outside t sub && ln -s ../outside t/sub && cp good.sgf sub/x.sgf && "
                   "cp good.sgf sub/y.sgf && bsdtar -cf t.tar sub/x.sgf other.sgf sub/y.sgf",
                   {"t.tar"},
                   1,
                   {{"t.tar/sub/x.sgf", "unwritten\tNot a directory"},
                    {"t.tar/other.sgf", "converted\t"},
                    {"t.tar/sub/y.sgf", "unwritten\tNot a directory"}},
                   {"t.tar/sub/x.sgf: could not write t/sub/x.csv: Not a directory",
                    "t.tar/sub/y.sgf: could not write t/sub/y.csv: Not a directory"},
                   {{"t/other.csv", othercsv}},
                   {"outside/x.csv", "outside/y.csv"},
                   "2 unwritten"},
        hostilerow{"random_bytes_named_zip",
                   "head -c 3000 /dev/urandom > junk.zip",
                   {"junk.zip", "good.sgf"},
                   1,
                   {{"good.sgf", "converted\t"}},
                   {"junk.zip: Unrecognized archive format"},
                   {{"good.csv", goodcsv}},
                   {"junk"},
                   "1 record: 1 converted (0 unchanged), 0 refused (0 boardsize, 0 firstmove, 0 "
                   "movelist), 0 unreadable, 0 unwritten, 1 archive not read whole; "},
        // 7z writes its members in name order: the encrypted one first.
        hostilerow{"encrypted_zip_member",
                   "cp good.sgf a0.sgf && 7z a -tzip -pSECRET a.zip a0.sgf > /dev/null && 7z a "
                   "-tzip a.zip other.sgf > /dev/null",
                   {"a.zip"},
                   1,
                   {{"a.zip/a0.sgf", "unreadable\tencrypted"}, {"a.zip/other.sgf", "converted\t"}},
                   {"a.zip/a0.sgf: encrypted"},
                   {{"a/other.csv", othercsv}},
                   {"a/a0.csv"},
                   "2 records: 1 converted (0 unchanged), 0 refused (0 boardsize, 0 firstmove, 0 "
                   "movelist), 1 unreadable, 0 unwritten; "},
        // The member's sizes say 31 bytes where 30 are: libarchive's reason
        // ends in a line feed, which goes. No member loaded: no folder.
        hostilerow{"zip_member_of_the_wrong_size",
                   "bsdtar --format zip -cf a.zip good.sgf && python3 -c \"import struct\n"
                   "b = bytearray(open('a.zip', 'rb').read())\n"
                   "for sig, at in ((b'PK\\x03\\x04', 22), (b'PK\\x07\\x08', 12), "
                   "(b'PK\\x01\\x02', 24)):\n"
                   "  i = b.find(sig)\n"
                   "  if i >= 0 and struct.unpack_from('<I', b, i + at)[0] == 30:\n"
                   "    struct.pack_into('<I', b, i + at, 31)\n"
                   "open('a.zip', 'wb').write(b)\"",
                   {"a.zip"},
                   1,
                   {{"a.zip/good.sgf",
                     "unreadable\tZIP uncompressed data is wrong size (read 30, expected 31)"}},
                   {"a.zip/good.sgf: ZIP uncompressed data is wrong size (read 30, expected 31)",
                    "a.zip: ZIP uncompressed data is wrong size (read 30, expected 31)"},
                   {},
                   {"a", "a.csv"},
                   "1 unreadable, 0 unwritten, 1 archive not read whole; "},
        hostilerow{"no_member_within_the_ceiling",
                   "truncate -s 1100M big.sgf && bsdtar -cf a.tar big.sgf && rm big.sgf",
                   {"a.tar"},
                   1,
                   {{"a.tar/big.sgf", "unreadable\tFile too large"}},
                   {"a.tar/big.sgf: File too large"},
                   {},
                   {"a"},
                   "1 unreadable"},
        // Marked as UTF-8, the name holds bytes that are none: it cannot be
        // had, and the member is told by the archive's path.
        hostilerow{
            "member_name_that_cannot_be_had",
            "cp good.sgf \"$(printf 'caf\\303\\251.sgf')\" && LC_ALL=C.UTF-8 bsdtar "
            "--format zip -cf u.zip caf*.sgf other.sgf && python3 -c \"b = open('u.zip', "
            "'rb').read()\nopen('a.zip', 'wb').write(b.replace(b'caf\\xc3\\xa9', "
            "b'caf\\xff\\xfe'))\"",
            {"a.zip"},
            1,
            {{"a.zip", "unreadable\tunreadable member name"}, {"a.zip/other.sgf", "converted\t"}},
            {"a.zip: unreadable member name"},
            {{"a/other.csv", othercsv}},
            {},
            "2 records: 1 converted (0 unchanged), 0 refused (0 boardsize, 0 firstmove, 0 "
            "movelist), 1 unreadable, 0 unwritten; "},
        hostilerow{"garbage_named_sgf_gz",
                   "cp good.sgf x.sgf.gz",
                   {"x.sgf.gz", "other.sgf"},
                   1,
                   {{"x.sgf.gz", "unreadable\tnot compressed"}, {"other.sgf", "converted\t"}},
                   {"x.sgf.gz: not compressed"},
                   {{"other.csv", othercsv}},
                   {"x.csv"},
                   "1 unreadable"},
        // Size unknown until read: refused at the ceiling, the run goes on.
        hostilerow{"sgf_gz_of_zeros_past_the_ceiling",
                   "head -c 113246208 /dev/zero | gzip -1 > part && for k in 1 2 3 4 5 6 7 8 9 "
                   "10; do cat part; done > z.sgf.gz && rm part",
                   {"z.sgf.gz", "good.sgf"},
                   1,
                   {{"z.sgf.gz", "unreadable\tFile too large"}, {"good.sgf", "converted\t"}},
                   {"z.sgf.gz: File too large"},
                   {{"good.csv", goodcsv}},
                   {"z.csv"},
                   "1 unreadable"}),
    casename);

struct cutrow {
  const char* name;
  std::string make;    // makes "full" from the folder c
  std::string suffix;  // of the archive cut from it
};

class Cut : public testing::TestWithParam<cutrow> {};

// The members before the damage are converted, each as sgfnum converts it;
// then the archive's reason, counted in the summary, and status 1.
TEST_P(Cut, ConvertsTheMembersBeforeTheDamage) {
  const scratchfolder dir;
  fs::create_directories(dir / "c");
  for (int k = 0; k < 40; ++k)
    writefile(dir / "c" / numbered(10 + k), sizedrecord(0, static_cast<std::uint32_t>(k), 8 << 10));
  const auto outputs = convertcopy(dir);
  ASSERT_TRUE(inshell(dir, "cd c && " + GetParam().make +
                               " && cd .. && head -c $(($(stat -c %s full) / 2)) full > a" +
                               GetParam().suffix));
  const std::string archive = "a" + GetParam().suffix;
  const auto run = tree(dir, {"--report", "r.tsv", archive});
  EXPECT_EQ(run.status, 1) << run.err;
  const auto converted = snapshot(dir / "a");
  EXPECT_GE(converted.size(), 1U);
  EXPECT_LT(converted.size(), 40U);
  for (const auto& [path, bytes] : converted) EXPECT_EQ(bytes, outputs.at(path)) << path;
  std::size_t reported = 0;
  for (const auto& [path, line] : readreport(readfile(dir / "r.tsv")))
    if (line == "converted\t") ++reported;
  EXPECT_EQ(reported, converted.size());
  bool said = false;
  for (std::size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = run.err.substr(at, end - at);
    said = said || line.starts_with(archive + ": ") ||
           line.starts_with("sgfnum-tree: " + archive + ": ");
  }
  EXPECT_TRUE(said) << run.err;
  EXPECT_NE(lastline(run.err).find(", 1 archive not read whole; "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, Cut,
                         testing::Values(cutrow{"tar", "bsdtar -cf ../full *", ".tar"},
                                         cutrow{"zip", "bsdtar --format zip -cf ../full *",
                                                ".zip"}),
                         casename);

struct damagerow {
  const char* name;
  std::string file;   // the compressed file, in games
  std::string make;   // makes it from the records in the folder d
  std::string check;  // the compressor's own test of it
};

class Damaged : public testing::TestWithParam<damagerow> {};

// A byte flipped at offsets all through a compressed archive or record, the
// last twelve bytes (gzip's CRC-32 and length) each, over the outputs of a
// run that converted it whole: every stream the compressor's test finds
// damaged gives status 1 and a message naming it, and no output changes; a
// flip it finds harmless (a gzip header's time) changes none either.
TEST_P(Damaged, LeavesEveryOutputAsItWas) {
  const scratchfolder dir;
  fs::create_directories(dir / "d");
  fs::create_directories(dir / "games");
  for (int k = 0; k < 6; ++k)
    writefile(dir / "d" / numbered(k), typicalgame(static_cast<std::uint32_t>(40 + k), 50 + 9 * k));
  const std::string file = "games/" + GetParam().file;
  std::string make = GetParam().make;
  for (std::size_t at; (at = make.find('X')) != std::string::npos;) make.replace(at, 1, file);
  ASSERT_TRUE(inshell(dir, make));
  const std::string whole = readfile(dir / file);
  const auto first = tree(dir, {"-j", "2", "games"});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto outputs = outputsof(snapshot(dir / "games"));
  ASSERT_GE(outputs.size(), 1U);
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at < whole.size(); at += std::max<std::size_t>(whole.size() / 60, 1))
    offsets.push_back(at);
  for (std::size_t at = whole.size() > 12 ? whole.size() - 12 : 0; at < whole.size(); ++at)
    offsets.push_back(at);
  std::size_t damaged = 0;
  for (const std::size_t at : offsets) {
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    writefile(dir / file, flipped);
    const bool caught =
        runcommand(dir, {"/bin/sh", "-c", GetParam().check + " " + file}).status != 0;
    const auto run = tree(dir, {"-j", "2", "games"});
    EXPECT_EQ(outputsof(snapshot(dir / "games")), outputs) << "flipped at " << at << "\n"
                                                           << run.err;
    if (!caught) continue;
    ++damaged;
    EXPECT_EQ(run.status, 1) << "flipped at " << at << "\n" << run.err;
    EXPECT_TRUE(run.err.starts_with("sgfnum-tree: " + file + ": ")) << at << "\n" << run.err;
  }
  EXPECT_GT(damaged, offsets.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, Damaged,
    testing::Values(
        damagerow{"tar_gz", "x.tar.gz", "tar cf - -C d . | gzip -n > X", "gzip -t"},
        damagerow{"tgz_by_bsdtar", "x.tgz", "bsdtar -czf X -C d .", "gzip -t"},
        damagerow{"sgf_gz", "g.sgf.gz", "gzip -n < d/g3.sgf > X", "gzip -t"},
        damagerow{"sgf_gz_of_two_members", "g.sgf.gz",
                  "head -c 100 d/g3.sgf | gzip -n > X && tail -c +101 d/g3.sgf | gzip -n >> X",
                  "gzip -t"},
        damagerow{"sgf_gz_marker_early", "g.sgf.gz",
                  "(cat d/g3.sgf; printf '\\377'; cat d/g4.sgf) | gzip -n > X", "gzip -t"},
        damagerow{"tar_bz2", "x.tar.bz2", "tar cf - -C d . | bzip2 > X", "bzip2 -t"},
        damagerow{"tar_xz", "x.tar.xz", "tar cf - -C d . | xz > X", "xz -t"},
        damagerow{"tar_zst", "x.tar.zst", "tar cf - -C d . | zstd -q > X", "zstd -q -t"},
        damagerow{"sgf_xz_marker_early", "g.sgf.xz",
                  "(cat d/g3.sgf; printf '\\377'; cat d/g4.sgf) | xz > X", "xz -t"},
        damagerow{"sgf_zst_marker_early", "g.sgf.zst",
                  "(cat d/g3.sgf; printf '\\377'; cat d/g4.sgf) | zstd -q > X", "zstd -q -t"},
        damagerow{"sgf_bz2", "g.sgf.bz2", "bzip2 < d/g3.sgf > X", "bzip2 -t"}),
    casename);

// Takes the arguments of a run and a budget; gives them with --memory SIZE
// before them, or as they are for the default.
std::vector<std::string> withmemory(std::vector<std::string> args, const std::string& memory) {
  if (!memory.empty()) args.insert(args.begin(), {"--memory", memory});
  return args;
}

class HeldArchive : public testing::TestWithParam<formatrow> {};

// A compressed tar whose last member has the output of an earlier one: under
// every budget each output is sgfnum's byte for byte, the earlier member's
// (read in the first reading, the later one perhaps in the second), the
// report the same; with --pack, the same report of games.
TEST_P(HeldArchive, PlacesTheSameOutputsUnderAnyBudget) {
  const scratchfolder dir;
  writecollection(dir / "c");
  const auto outputs = convertcopy(dir);
  fs::create_directory(dir / "games");
  fs::create_directory(dir / "last");
  writefile(dir / "last" / "g2.sgf", good);
  const std::string archive = "games/kgs" + GetParam().suffix;
  std::string make = GetParam().make;
  make.replace(make.find('A'), 1, archive);
  ASSERT_TRUE(inshell(dir, make));
  std::optional<reportlines> first, firstpacked;
  // The default budget, whose share for the members read before the stream's
  // checks pass holds every one; one whose share runs out part way, and one
  // whose share holds only the first member. Past the share, the rest is only
  // checked, then read again from the start.
  for (const std::string memory : {"", "96K", "1K"}) {
    fs::remove_all(dir / "games" / "kgs");
    const auto run = tree(dir, withmemory({"-j", "3", "--report", "r.tsv", "games"}, memory));
    // The later member of g2.sgf finds its output another's.
    EXPECT_EQ(run.status, 1) << memory << "\n" << run.err;
    EXPECT_EQ(outputsof(snapshot(dir / "games" / "kgs")), outputs) << memory;
    const reportlines report = readreport(readfile(dir / "r.tsv"));
    EXPECT_EQ(std::count_if(report.begin(), report.end(),
                            [&](const auto& line) { return line.first == archive + "/g2.sgf"; }),
              2)
        << memory;
    if (!first) first = report;
    EXPECT_EQ(report, *first) << memory;
    const auto packed =
        tree(dir, withmemory({"-j", "3", "--pack", "p.npz", "--report", "p.tsv", archive}, memory));
    EXPECT_EQ(packed.status, 0) << memory << "\n" << packed.err;
    const reportlines games = readreport(readfile(dir / "p.tsv"));
    EXPECT_GT(games.size(), 30U) << memory;
    if (!firstpacked) firstpacked = games;
    EXPECT_EQ(games, *firstpacked) << memory;
  }
}

// The collection, then a second member g2.sgf holding another record, last.
INSTANTIATE_TEST_SUITE_P(
    Compressions, HeldArchive,
    testing::Values(
        formatrow{"tar_gz", ".tar.gz", "bsdtar -cf - -C c . -C ../last g2.sgf | gzip -n > A"},
        formatrow{"tar_bz2", ".tar.bz2", "bsdtar -cf - -C c . -C ../last g2.sgf | bzip2 > A"},
        formatrow{"tar_xz", ".tar.xz", "bsdtar -cf - -C c . -C ../last g2.sgf | xz > A"},
        formatrow{"tar_zst", ".tar.zst", "bsdtar -cf - -C c . -C ../last g2.sgf | zstd -q > A"}),
    casename);

class DamagedLate : public testing::TestWithParam<damagerow> {};

// A byte flipped late in a compressed tar's stream, in its last members' bytes
// or in the check at its end, after its members were converted and held, or
// read past the budget's share: nothing of it is placed under any budget.
// Outputs that stood keep their old bytes, no other is made, nor any folder,
// no member is said or reported, and the stream's reason with status 1 is
// all there is; with --pack, none of its games is packed.
TEST_P(DamagedLate, PlacesNothingOfTheStream) {
  const scratchfolder dir;
  fs::create_directories(dir / "d" / "sub");
  // Large enough that members are read, converted and held well before the
  // damage is met, however far ahead the stream is decompressed.
  for (int k = 0; k < 40; ++k)
    writefile(dir / "d" / (k % 4 == 0 ? "sub/" : "") / numbered(k),
              sizedrecord(0, static_cast<std::uint32_t>(70 + k), 96 << 10));
  fs::create_directories(dir / "games");
  const std::string file = "games/" + GetParam().file;
  std::string make = GetParam().make;
  for (std::size_t at; (at = make.find('X')) != std::string::npos;) make.replace(at, 1, file);
  ASSERT_TRUE(inshell(dir, make));
  const std::string whole = readfile(dir / file);
  // Of the outputs the archive would give, some stand with other bytes.
  const std::string folder = file.substr(0, file.find('.'));
  fs::create_directories(dir / folder);
  for (int k = 1; k < 40; k += 4)
    writefile(dir / folder / ("g" + std::to_string(k) + ".csv"), "old");
  writefile(dir / "games" / "good.sgf", good);
  writefile(dir / "games" / "good.csv", goodcsv);
  const auto before = snapshot(dir / "games");
  for (const std::size_t at : {whole.size() * 9 / 10, whole.size() - 8}) {
    std::string flipped = whole;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x55);
    writefile(dir / file, flipped);
    ASSERT_NE(runcommand(dir, {"/bin/sh", "-c", GetParam().check + " " + file}).status, 0) << at;
    // All held, a few (each member's charge is about 300K), or the first.
    for (const std::string memory : {"", "1M", "1K"}) {
      const auto run = tree(dir, withmemory({"-j", "3", "--report", "r.tsv", "games"}, memory));
      EXPECT_EQ(run.status, 1) << at << " " << memory << "\n" << run.err;
      auto now = snapshot(dir / "games");
      now[GetParam().file] = whole;
      EXPECT_EQ(now, before) << at << " " << memory << "\n" << run.err;
      // One message, the stream's, before the summary.
      EXPECT_TRUE(run.err.starts_with("sgfnum-tree: " + file + ": ")) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
      EXPECT_NE(lastline(run.err).find(", 1 archive not read whole; "), std::string::npos)
          << run.err;
      EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
                (reportlines{{"games/good.sgf", "unchanged\t"}}))
          << at << " " << memory;
      const auto packed = tree(
          dir, withmemory({"-j", "3", "--pack", "p.npz", "--report", "p.tsv", "games"}, memory));
      EXPECT_EQ(packed.status, 1) << at << " " << memory << "\n" << packed.err;
      EXPECT_EQ(readreport(readfile(dir / "p.tsv")),
                (reportlines{{"games/good.sgf", "converted\t"}}))
          << at << " " << memory;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Compressions, DamagedLate,
    testing::Values(damagerow{"tar_gz", "x.tar.gz", "tar cf - -C d . | gzip -n > X", "gzip -t"},
                    damagerow{"tar_bz2", "x.tar.bz2", "tar cf - -C d . | bzip2 > X", "bzip2 -t"},
                    damagerow{"tar_xz", "x.tar.xz", "tar cf - -C d . | xz > X", "xz -t"},
                    damagerow{"tar_zst", "x.tar.zst", "tar cf - -C d . | zstd -q > X",
                              "zstd -q -t"}),
    casename);

struct refusedrow {
  const char* name;
  std::string make;     // makes the file, in an empty folder holding good.sgf
  std::string archive;  // its name, given as PATH
  std::string message;  // what is said of it, without the program's name; "" for nothing
};

class NotAnArchive : public testing::TestWithParam<refusedrow> {};

// Read only in the format its suffix names: a file of another format, an
// empty one, zeros or a tar cut in a header is said, counted as an archive
// not read whole, and status 1; a tar of end-of-archive blocks alone is an
// empty archive.
TEST_P(NotAnArchive, IsSaidAndCountedOrIsEmpty) {
  const scratchfolder dir;
  writefile(dir / "good.sgf", good);
  ASSERT_TRUE(inshell(dir, GetParam().make));
  const auto run = tree(dir, {GetParam().archive});
  if (GetParam().message.empty()) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lastline(run.err).find("0 records: "), 0U) << run.err;
    EXPECT_EQ(run.err.find("not read whole"), std::string::npos) << run.err;
    return;
  }
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(says(run.err, GetParam().message)) << run.err;
  EXPECT_NE(lastline(run.err).find(", 1 archive not read whole; "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAnArchive,
    testing::Values(
        refusedrow{"tar_cut_in_a_header",
                   "cp good.sgf a.sgf && cp good.sgf b.sgf && tar cf full a.sgf b.sgf && head -c "
                   "1124 full > x.tar",
                   "x.tar", "x.tar: Truncated tar archive"},
        refusedrow{"cpio_named_zip", "bsdtar --format newc -cf x.zip good.sgf", "x.zip",
                   "x.zip: Unrecognized archive format"},
        refusedrow{"iso9660_named_zip", "bsdtar --format iso9660 -cf x.zip good.sgf", "x.zip",
                   "x.zip: Unrecognized archive format"},
        refusedrow{"tar_named_sevenzip", "tar cf x.7z good.sgf", "x.7z",
                   "x.7z: Unrecognized archive format"},
        refusedrow{"zip_named_tgz", "bsdtar --format zip -cf x.tgz good.sgf", "x.tgz",
                   "x.tgz: Unrecognized archive format"},
        refusedrow{"empty_tar", ": > x.tar", "x.tar", "x.tar: empty file"},
        refusedrow{"empty_tar_gz", ": > x.tar.gz", "x.tar.gz", "x.tar.gz: empty file"},
        refusedrow{"empty_tbz2", ": > x.tbz2", "x.tbz2", "x.tbz2: empty file"},
        refusedrow{"empty_zip", ": > x.zip", "x.zip", "x.zip: empty file"},
        refusedrow{"empty_sevenzip", ": > x.7z", "x.7z", "x.7z: empty file"},
        refusedrow{"zeros_named_sevenzip", "head -c 4096 /dev/zero > x.7z", "x.7z",
                   "x.7z: Unrecognized archive format"},
        refusedrow{"zeros_named_zip", "head -c 4096 /dev/zero > x.zip", "x.zip",
                   "x.zip: Unrecognized archive format"},
        refusedrow{"zeros_named_tar_bz2", "head -c 4096 /dev/zero > x.tar.bz2", "x.tar.bz2",
                   "x.tar.bz2: not compressed"},
        refusedrow{"zeros_named_tar_gz", "head -c 4096 /dev/zero > x.tar.gz", "x.tar.gz",
                   "x.tar.gz: not compressed"},
        refusedrow{"zeros_named_txz", "head -c 10240 /dev/zero > x.txz", "x.txz",
                   "x.txz: not compressed"},
        refusedrow{"zeros_named_tar_zst", "head -c 4096 /dev/zero > x.tar.zst", "x.tar.zst",
                   "x.tar.zst: not compressed"},
        refusedrow{"end_blocks_alone", "tar cf x.tar -T /dev/null", "x.tar", ""},
        refusedrow{"end_blocks_alone_gzipped", "tar cf - -T /dev/null | gzip > x.tar.gz",
                   "x.tar.gz", ""},
        refusedrow{"zip_of_nothing", "bsdtar --format zip -cf x.zip -T /dev/null", "x.zip", ""}),
    casename);

// g.sgfs.gz and the other compressions hold a record of several games: found
// below a folder and given as PATH, each converts and packs as g.sgfs does.
TEST(CompressedSeveral, ConvertsAndPacksAsThePlainRecord) {
  const scratchfolder dir;
  fs::create_directories(dir / "plain");
  const std::string games = typicalgame(3, 60) + "\n" + good + "\n" + typicalgame(4, 80) + "\n";
  writefile(dir / "plain" / "g.sgfs", games);
  const auto plain = tree(dir, {"plain"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  const std::string expected = readfile(dir / "plain" / "g.csv");
  ASSERT_NE(expected, "");
  const auto packed = tree(dir, {"--pack", "p.npz", "--report", "p.tsv", "plain/g.sgfs"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  const std::string report = readfile(dir / "p.tsv");
  for (const std::string compression : {".gz", ".bz2", ".xz", ".zst", ".GZ"}) {
    const std::string folder = "c" + compression.substr(1);
    const std::string record = folder + "/g.sgfs" + compression;
    fs::create_directories(dir / folder);
    const std::string command = compression == ".bz2"   ? "bzip2"
                                : compression == ".xz"  ? "xz"
                                : compression == ".zst" ? "zstd -q"
                                                        : "gzip";
    ASSERT_TRUE(inshell(dir, command + " -c < plain/g.sgfs > " + record));
    const auto below = tree(dir, {folder});
    EXPECT_EQ(below.status, 0) << below.err;
    EXPECT_EQ(readfile(dir / folder / "g.csv"), expected) << record;
    const auto start = tree(dir, {"--into", "into" + folder, record});
    EXPECT_EQ(start.status, 0) << start.err;
    EXPECT_EQ(readfile(dir / ("into" + folder) / "g.csv"), expected) << record;
    const auto pack = tree(dir, {"--pack", "p.npz", "--report", "q.tsv", record});
    EXPECT_EQ(pack.status, 0) << pack.err;
    std::string named = readfile(dir / "q.tsv");
    for (std::size_t at; (at = named.find(record)) != std::string::npos;)
      named.replace(at, record.size(), "plain/g.sgfs");
    EXPECT_EQ(named, report) << record;
  }
}

// A member whose header gives 1.1 GiB is refused without being held: the
// peak memory of the run, from getrusage of the child, stays far below it.
TEST(ArchiveBomb, AMemberStatedTooLargeIsRefusedWithoutBeingHeld) {
  const scratchfolder dir;
  ASSERT_TRUE(inshell(dir, "truncate -s 1100M big.sgf && printf '%s' '" + good +
                               "' > ok.sgf && bsdtar --no-read-sparse -cf - big.sgf ok.sgf | "
                               "zstd -q -1 > a.tar.zst && rm big.sgf ok.sgf"));
  const std::string err = dir / "err";
  const pid_t child = fork();
  if (child == 0) {
    const int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (to < 0 || dup2(to, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    execl(SGFNUM_TREE_BIN, SGFNUM_TREE_BIN, "--report", "r.tsv", "a.tar.zst",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << readfile(err);
  EXPECT_TRUE(says(readfile(err), "a.tar.zst/big.sgf: File too large")) << readfile(err);
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            (reportlines{{"a.tar.zst/big.sgf", "unreadable\tFile too large"},
                         {"a.tar.zst/ok.sgf", "converted\t"}}));
  EXPECT_EQ(readfile(dir / "a" / "ok.csv"), goodcsv);
  // ru_maxrss is in kilobytes.
  EXPECT_LT(usage.ru_maxrss, 128L << 10) << "the member is 1100 MiB";
}

// With a budget smaller than any one member, archives read on every worker at
// once and files beside them: each record is converted alone, and no charge
// is waited on that only a waiting thread could release (timeout says 124).
TEST(ArchiveBudget, SmallerThanEveryMemberConvertsEveryArchive) {
  const scratchfolder dir;
  writecollection(dir / "c");
  for (int k = 0; k < 4; ++k)
    ASSERT_TRUE(inshell(
        dir, "bsdtar -czf c/a" + std::to_string(k) + ".tar.gz -C c 2019 'spring open' examples"));
  fs::remove_all(dir / "c" / "examples");
  // The reference: each archive extracted in its place, converted by sgfnum.
  ASSERT_TRUE(inshell(dir,
                      "cp -r c ref && cd ref && for k in 0 1 2 3; do mkdir a$k && bsdtar -xf "
                      "a$k.tar.gz -C a$k && rm a$k.tar.gz; done"));
  ASSERT_EQ(
      runcommand(dir, {"/bin/bash", awkwardscript, "alone", SGFNUM_BIN, (dir / "ref").string()})
          .status,
      0);
  const auto expected = outputsof(snapshot(dir / "ref"));
  ASSERT_TRUE(expected.contains("a3/spring open/g1.csv"));
  for (const char* jobs : {"1", "2", "5"}) {
    const std::string into = std::string("out") + jobs;
    const auto run = runcommand(dir, {"/usr/bin/timeout", "120", SGFNUM_TREE_BIN, "-j", jobs,
                                      "--memory", "1K", "--into", into, "c"});
    EXPECT_EQ(run.status, 0) << jobs << "\n" << run.err;
    EXPECT_EQ(snapshot(dir / into / "c"), expected) << jobs;
  }
}

// Archives and compressed records whose xz decoders each take a dictionary of
// 1 GiB: under a small budget they are opened one at a time, so that a run
// of six workers fits an address space that holds two such dictionaries but
// not six (before, six were opened at once and most failed for memory).
TEST(ArchiveBudget, OpensNoMoreDecodersAtOnceThanTheBudgetHolds) {
#ifdef SGFNUM_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#else
  const scratchfolder dir;
  fs::create_directories(dir / "m");
  std::map<std::string, std::string> expected{{"c", "<folder>"}};
  for (int k = 0; k < 10; ++k) writefile(dir / "m" / numbered(k), k % 2 == 0 ? good : other);
  const std::string xz = "xz --lzma2=preset=0,dict=1000MiB";
  for (int a = 0; a < 6; ++a) {
    const std::string name = "a" + std::to_string(a);
    ASSERT_TRUE(
        inshell(dir, "mkdir -p c && bsdtar -cf - -C m . | " + xz + " > c/" + name + ".tar.xz"));
    expected["c/" + name] = "<folder>";
    for (int k = 0; k < 10; ++k)
      expected["c/" + name + "/g" + std::to_string(k) + ".csv"] = k % 2 == 0 ? goodcsv : othercsv;
  }
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(inshell(dir, xz + " < m/g0.sgf > c/z" + std::to_string(k) + ".sgf.xz"));
    expected["c/z" + std::to_string(k) + ".csv"] = goodcsv;
  }
  const auto run = runcommand(dir, {"/usr/bin/prlimit", "--as=3000000000", SGFNUM_TREE_BIN,
                                    "--memory", "16m", "-j", "6", "--into", "out", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(outputsof(snapshot(dir / "out")), expected);
#endif
}

struct limitrow {
  const char* name;
  bool nested;                    // the records' folders two deep (30 of 20), not side by side
  std::vector<std::string> args;  // before the PATH
};

class FolderLimit : public testing::TestWithParam<limitrow> {};

// Under a limit of 300 descriptors an archive of 600 folders, a record in
// each, converts whole as the same tree on disk does, to the same bytes: it
// holds only the folders on the way to the member read, not every folder it
// made (before, 267 of the 600 converted and the others could not be
// written, "Too many open files").
TEST_P(FolderLimit, AnArchiveOfManyFoldersConvertsAsTheSameTreeOnDisk) {
  const scratchfolder dir;
  for (int k = 0; k < 600; ++k) {
    std::string name = GetParam().nested ? std::string("d") : std::string("f");
    if (GetParam().nested) name.append(std::to_string(k / 20)).append("/f");
    name.append(std::to_string(GetParam().nested ? k % 20 : k));
    const fs::path folder = dir / "c" / name;
    fs::create_directories(folder);
    writefile(folder / "g.sgf", typicalgame(static_cast<std::uint32_t>(k), 20 + k % 50));
  }
  fs::create_directories(dir / "disk");
  fs::copy(dir / "c", dir / "disk" / "kgs", fs::copy_options::recursive);
  fs::create_directories(dir / "games");
  ASSERT_TRUE(inshell(dir, "bsdtar -cf games/kgs.tar -C c ."));
  const auto limited = [&](const std::string& path) {
    std::vector<std::string> command{"/usr/bin/prlimit", "--nofile=300", SGFNUM_TREE_BIN};
    command.insert(command.end(), GetParam().args.begin(), GetParam().args.end());
    command.push_back(path);
    return runcommand(dir, command);
  };
  const std::string summary = "600 records: 600 converted (0 unchanged), 0 refused";
  const auto disk = limited("disk");
  ASSERT_EQ(disk.status, 0) << disk.err.substr(0, 600);
  ASSERT_TRUE(lastline(disk.err).starts_with(summary)) << disk.err.substr(0, 600);
  const auto archive = limited("games");
  EXPECT_EQ(archive.status, 0) << archive.err.substr(0, 600);
  EXPECT_TRUE(lastline(archive.err).starts_with(summary)) << lastline(archive.err);
  const fs::path outputs = GetParam().args.empty() ? dir.path() : dir / GetParam().args.back();
  const auto expected = outputsof(snapshot(outputs / "disk" / "kgs"));
  EXPECT_EQ(expected.size(), GetParam().nested ? 600U + 630U : 600U + 600U);
  // The paths that differ, rather than the 1200 entries of each.
  const auto got = outputsof(snapshot(outputs / "games" / "kgs"));
  std::vector<std::string> differing;
  for (const auto& [path, bytes] : expected)
    if (const auto at = got.find(path); at == got.end() || at->second != bytes)
      differing.push_back(path);
  for (const auto& [path, bytes] : got)
    if (!expected.contains(path)) differing.push_back(path);
  EXPECT_EQ(differing.size(), 0U) << differing.size() << " such as " << differing.front();
}

INSTANTIATE_TEST_SUITE_P(Layouts, FolderLimit,
                         testing::Values(limitrow{"beside", false, {}},
                                         limitrow{"into", false, {"--into", "out"}},
                                         limitrow{"nested", true, {}}),
                         casename);

struct growncase {
  const char* name;
  std::string compress;  // compresses r.sgf into r.sgf + suffix
  std::string suffix;
};

class CompressedBudget : public testing::TestWithParam<growncase> {};

// A compressed record's size is known only once it is read: it is charged
// as its buffer grows, and waits for room as a file does. Four of some
// 48 MiB under a small budget are loaded one at a time, so that a run of
// four workers fits an address space that holds one of them loading but not
// four (before, each was charged as if empty and all four were loaded at
// once: some failed for memory). Their outputs are the plain record's.
TEST_P(CompressedBudget, ChargesWhatARecordDecompressesTo) {
#ifdef SGFNUM_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here allows";
#else
  const scratchfolder dir;
  fs::create_directories(dir / "plain");
  fs::create_directories(dir / "c");
  writefile(dir / "r.sgf", typicalgame(5, 4 << 20));
  ASSERT_TRUE(inshell(dir, GetParam().compress + " && cp r.sgf plain/r.sgf"));
  const toolrun plain = tree(dir, {"--into", "alone", "plain"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string csv = readfile(dir / "alone" / "plain" / "r.csv");
  ASSERT_FALSE(csv.empty());
  std::map<std::string, std::string> expected{{"c", "<folder>"}};
  for (int k = 0; k < 4; ++k) {
    const std::string name = "r" + std::to_string(k);
    fs::copy_file(dir / ("r.sgf" + GetParam().suffix),
                  dir / "c" / (name + ".sgf" + GetParam().suffix));
    expected["c/" + name + ".csv"] = csv;
  }
  const auto run = runcommand(dir, {"/usr/bin/prlimit", "--as=620000000", SGFNUM_TREE_BIN,
                                    "--memory", "32m", "-j", "4", "--into", "out", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(outputsof(snapshot(dir / "out")) == expected) << run.err;
#endif
}

INSTANTIATE_TEST_SUITE_P(Compressions, CompressedBudget,
                         testing::Values(growncase{"zstd", "zstd -q -1 -k r.sgf", ".zst"},
                                         growncase{"gzip", "gzip -1 -k r.sgf", ".gz"}),
                         casename);

// Shards split over whole archives: every member of one archive goes to the
// shard of the archive's path below the start folder, and the shards together
// report what one run does.
TEST(ArchiveShards, GiveEachArchiveWholeToOneShard) {
  const scratchfolder dir;
  fs::create_directories(dir / "c" / "sub");
  fs::create_directories(dir / "m");
  for (int k = 0; k < 12; ++k) writefile(dir / "m" / numbered(k), k % 2 == 0 ? good : other);
  std::vector<std::string> archives;
  for (int k = 0; k < 9; ++k) {
    const std::string name =
        (k % 2 == 0 ? "sub/" : "") + std::string("x") + std::to_string(k) + ".tar";
    ASSERT_TRUE(inshell(dir, "bsdtar -cf c/" + name + " -C m ."));
    archives.push_back(name);
  }
  writefile(dir / "c" / "loose.sgf", good);
  const auto whole = tree(dir, {"--into", "whole", "--report", "whole.tsv", "c"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto expected = readreport(readfile(dir / "whole.tsv"));
  ASSERT_EQ(expected.size(), 9U * 12U + 1U);
  reportlines joined;
  for (int i = 0; i < 3; ++i) {
    const std::string report = "r" + std::to_string(i) + ".tsv";
    const auto run = tree(
        dir, {"--shard", std::to_string(i) + "/3", "--into", "parts", "--report", report, "c"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> seen;
    for (const auto& [path, line] : readreport(readfile(dir / report))) {
      joined.emplace(path, line);
      if (path == "c/loose.sgf") continue;
      const std::string archive = path.substr(2, path.find(".tar/") + 4 - 2);
      EXPECT_EQ(shardof(archive, 3), static_cast<std::uint64_t>(i)) << path;
      seen.insert(archive);
    }
    for (const std::string& archive : archives) {
      if (shardof(archive, 3) == static_cast<std::uint64_t>(i)) {
        EXPECT_EQ(seen.count(archive), 1U) << archive;
      }
    }
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(snapshot(dir / "parts"), snapshot(dir / "whole"));
}

}  // namespace
