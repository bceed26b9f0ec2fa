// The built sgfnum-tree, run in scratch folders: which files are records, the
// outputs byte for byte against sgfnum converting each record alone, the
// report, the messages, the summary, progress on a terminal, --into, exit
// statuses and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "convert/descriptor.h"
#include "testing/generate.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"
#include "tree/options.h"
#include "tree/report.h"
#include "tree/shard.h"

namespace fs = std::filesystem;

namespace {

const std::string badsize = "(;SZ[7];B[aa])";

// The report lines of a collection: each record's path, as the report writes
// it, to "word\tdetail\toutput".
using reportlines = std::map<std::string, std::string>;

const std::string awkwardscript = SGFNUM_SOURCE_DIR "/testing/awkward.sh";

// Takes a folder and a folder beside it; makes the awkward collection of
// testing/awkward.sh in the first, reaching the second only through links;
// gives the report line each record must get, by its path below the folder.
reportlines makeawkward(const fs::path& root, const fs::path& outside) {
  const auto run =
      runcommand(root.parent_path(), {"/bin/bash", awkwardscript, "make", root, outside});
  EXPECT_EQ(run.status, 0) << run.err;
  reportlines lines;
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = run.out.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    EXPECT_TRUE(lines.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << line;
  }
  return lines;
}

// Takes report lines and a word; gives how many of them have that word.
std::size_t countword(const reportlines& lines, const std::string& word) {
  std::size_t count = 0;
  for (const auto& [path, line] : lines)
    if (line.starts_with(word + "\t")) ++count;
  return count;
}

// Takes report lines; gives how many records they refuse.
std::size_t countrefused(const reportlines& lines) {
  return countword(lines, "boardsize") + countword(lines, "firstmove") +
         countword(lines, "movelist");
}

// Takes a report's text; gives its lines after the header, path to
// "word\tdetail\toutput", checking the header and that no path comes twice.
reportlines readreport(const std::string& text) {
  reportlines lines;
  EXPECT_TRUE(text.starts_with("path\toutcome\tdetail\toutput\n")) << text;
  std::size_t at = text.find('\n') + 1;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    EXPECT_TRUE(lines.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << line;
    at = end + 1;
  }
  return lines;
}

// Takes the rest of a report line ("word\tdetail\toutput") and a folder;
// gives it with the output, if any, below that folder.
std::string outputunder(const std::string& line, const std::string& folder) {
  const std::size_t tab = line.rfind('\t') + 1;
  return tab == line.size() ? line : line.substr(0, tab) + folder + line.substr(tab);
}

// Takes standard error's text; gives its lines, each without its line end.
std::vector<std::string> linesof(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(err.substr(at, end - at));
  return lines;
}

// Takes a number; gives the record name gNUMBER.sgf.
std::string numbered(int k) {
  std::string name = "g";
  name += std::to_string(k);
  name += ".sgf";
  return name;
}

// Takes standard error's text; gives its last line.
std::string lastline(const std::string& err) {
  const std::size_t end = err.size() > 0 && err.back() == '\n' ? err.size() - 1 : err.size();
  const std::size_t start = err.rfind('\n', end == 0 ? 0 : end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1));
}

class Tree : public testing::Test {
 protected:
  // Runs the built sgfnum-tree in dir with args, as root or, when asked and
  // when the test runs as root, as nobody.
  toolrun tree(const fs::path& in, std::vector<std::string> args, bool asnobody = false) {
    if (asnobody && geteuid() != 0) ADD_FAILURE() << "runs as nobody need root";
    // Nobody must reach the folders below the scratch folder.
    if (asnobody)
      fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read |
                               fs::perms::group_exec | fs::perms::group_read);
    std::vector<std::string> argv{SGFNUM_TREE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const asrunner as(asnobody ? runner::nobody : runner::self);
    return runcommand(in, as(argv));
  }

  // Takes a folder; converts every record below it with sgfnum alone, in its
  // own folder (testing/awkward.sh), as the reference outputs.
  static void convertalone(const fs::path& root) {
    const auto run = runcommand(root, {"/bin/bash", awkwardscript, "alone", SGFNUM_BIN, root});
    EXPECT_EQ(run.status, 0) << run.err;
  }

  scratchfolder dir;
};

TEST_F(Tree, ConvertsEveryRecordAsSgfnumAloneWouldAndReportsEachOnce) {
  const auto awkward = makeawkward(dir / "c", dir / "outside");
  makeawkward(dir / "ref", dir / "outside");
  convertalone(dir / "ref");
  const auto run = tree(dir, {"--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(listtree(dir / "c"), listtree(dir / "ref"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "hidden.csv"));

  reportlines expected;
  std::set<std::string> messages;
  for (const auto& [path, line] : awkward) {
    expected["c/" + path] = outputunder(line, "c/");
    if (!line.starts_with("converted\t")) messages.insert("sgfnum-tree: c/" + path + ": ");
  }
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), expected);
  EXPECT_EQ(expected.count("c/new\\nline/n\\nl.Sgf"), 1u);

  // One line per refused record, naming it, then the summary.
  // Every line but the summary names the program, then the record.
  std::set<std::string> said;
  auto lines = linesof(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_FALSE(lines.back().starts_with("sgfnum-tree: ")) << lines.back();
  lines.pop_back();
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("sgfnum-tree: ")) << line;
    said.insert(line.substr(0, line.find(": ", 13) + 2));
  }
  EXPECT_EQ(said, messages) << run.err;
  EXPECT_NE(run.err.find("sgfnum-tree: c/-dash/!bang.sgf: boardsize not supported\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("sgfnum-tree: c/!/(.sgf: could not determine who makes the first move\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("sgfnum-tree: c/deep/a/b/c/d/e/f/m.sgf: error while parsing the file\n"),
            std::string::npos);
  EXPECT_TRUE(lastline(run.err).starts_with(
      std::to_string(awkward.size()) +
      " records: " + std::to_string(countword(awkward, "converted")) +
      " converted (0 unchanged), " + std::to_string(countrefused(awkward)) + " refused (" +
      std::to_string(countword(awkward, "boardsize")) + " boardsize, " +
      std::to_string(countword(awkward, "firstmove")) + " firstmove, " +
      std::to_string(countword(awkward, "movelist")) + " movelist), 0 unreadable, 0 unwritten; "))
      << run.err;
}

// Takes a folder; gives every output below it, links not followed, by its
// path: its inode and the time it was last written.
std::map<std::string, std::tuple<ino_t, time_t, long>> outputstamps(const fs::path& root) {
  std::map<std::string, std::tuple<ino_t, time_t, long>> stamps;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_symlink() || e.path().extension() != ".csv") continue;
    struct stat st {};
    EXPECT_EQ(lstat(e.path().c_str(), &st), 0) << e.path();
    stamps[e.path().lexically_relative(root)] = {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return stamps;
}

// An output that already holds the new bytes is left as it is: the same file,
// not written again.
TEST_F(Tree, ARerunFindsEveryOutputUnchanged) {
  const auto awkward = makeawkward(dir / "c", dir / "outside");
  ASSERT_EQ(tree(dir, {"c"}).status, 0);
  const auto first = listtree(dir / "c");
  const auto stamps = outputstamps(dir / "c");
  ASSERT_EQ(stamps.size(), countword(awkward, "converted"));
  // So that a rewrite would show in the times, too.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto run = tree(dir, {"--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(listtree(dir / "c"), first);
  EXPECT_EQ(outputstamps(dir / "c"), stamps);
  for (const auto& [path, line] : readreport(readfile(dir / "r.tsv")))
    EXPECT_FALSE(line.starts_with("converted")) << path;
  const std::string converted = std::to_string(countword(awkward, "converted"));
  EXPECT_TRUE(lastline(run.err).starts_with(std::to_string(awkward.size()) + " records: " +
                                            converted + " converted (" + converted + " unchanged)"))
      << run.err;
}

TEST_F(Tree, IntoMirrorsTheFoldersAndLeavesAReadOnlyCollectionAlone) {
  const auto awkward = makeawkward(dir / "c", dir / "outside");
  makeawkward(dir / "ref", dir / "outside");
  convertalone(dir / "ref");
  // The collection belongs to root and nobody may write it; the output folder
  // is nobody's.
  const auto collection = listtree(dir / "c");
  fs::create_directory(dir / "out");
  ASSERT_EQ(chown((dir / "out").c_str(), 65534, 65534), 0);
  for (const auto& e : fs::recursive_directory_iterator(dir / "c"))
    if (e.is_directory() && !e.is_symlink())
      fs::permissions(e.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);

  const auto beside = tree(dir, {"c"}, true);
  EXPECT_EQ(beside.status, 1);
  EXPECT_NE(
      beside.err.find("sgfnum-tree: c/spring open/g1.sgf: could not write c/spring open/g1.csv: "
                      "Permission denied\n"),
      std::string::npos)
      << beside.err;
  EXPECT_TRUE(lastline(beside.err)
                  .starts_with(std::to_string(awkward.size()) + " records: 0 converted (0 " +
                               "unchanged), " + std::to_string(countrefused(awkward)) + " refused"))
      << beside.err;

  const auto run = tree(dir, {"--into", "out", "--report", "out/r.tsv", "c"}, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(listtree(dir / "c"), collection);
  // out/c holds the folders of c with the outputs sgfnum writes beside the
  // records, and nothing else.
  std::map<std::string, std::string> mirrored;
  for (const auto& [path, bytes] : listtree(dir / "ref"))
    if (bytes == "<folder>" || path.ends_with(".csv")) mirrored[path] = bytes;
  mirrored.erase("folderlink.sgf");
  EXPECT_EQ(listtree(dir / "out" / "c"), mirrored);
  EXPECT_EQ(readreport(readfile(dir / "out" / "r.tsv")).size(), awkward.size());
}

struct intocase {
  const char* name;
  std::vector<std::string> starts;
  std::vector<std::string> outputs;  // below out
};

class Into : public Tree, public testing::WithParamInterface<intocase> {};

TEST_P(Into, PlacesTheOutputsAsCpWould) {
  fs::create_directories(dir / "data" / "kgs" / "2019" / "x");
  writefile(dir / "data" / "kgs" / "2019" / "x" / "a.sgf", good);
  fs::create_directories(dir / "data" / "kgs" / "2020");
  writefile(dir / "data" / "kgs" / "2020" / "b.SGF", other);
  const auto run = tree(dir / "data", [] {
    std::vector<std::string> args{"--into", "../out"};
    args.insert(args.end(), GetParam().starts.begin(), GetParam().starts.end());
    return args;
  }());
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> written;
  for (const auto& [path, bytes] : listtree(dir / "out"))
    if (bytes != "<folder>") written.insert(path);
  EXPECT_EQ(written, std::set<std::string>(GetParam().outputs.begin(), GetParam().outputs.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, Into,
    testing::Values(intocase{"folder", {"kgs"}, {"kgs/2019/x/a.csv", "kgs/2020/b.csv"}},
                    intocase{
                        "twofolders", {"kgs/2019", "kgs/2020/"}, {"2019/x/a.csv", "2020/b.csv"}},
                    intocase{"dot", {"."}, {"kgs/2019/x/a.csv", "kgs/2020/b.csv"}},
                    intocase{"record", {"kgs/2019/x/a.sgf"}, {"a.csv"}},
                    intocase{"dotbelow", {"kgs/2019/."}, {"x/a.csv"}}),
    casename);

struct intoheldcase {
  const char* name;
  std::vector<std::string> args;  // run in the folder holding games, link -> games and out
  std::string reason;             // the end of standard error's first line
};

class IntoHeld : public Tree, public testing::WithParamInterface<intoheldcase> {};

// DIR that is a start folder or holds one would be searched as it fills:
// refused before anything is written.
TEST_P(IntoHeld, IsAUsageErrorAndNothingIsWritten) {
  fs::create_directories(dir / "games" / "sub" / "deeper");
  writefile(dir / "games" / "a.sgf", good);
  writefile(dir / "games" / "sub" / "deeper" / "b.sgf", other);
  fs::create_directory(dir / "out");
  writefile(dir / "out" / "c.sgf", good);
  fs::create_directory_symlink("games", dir / "link");
  const auto before = listtree(dir);
  const auto run = tree(dir, GetParam().args);
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string first = run.err.substr(0, run.err.find('\n'));
  EXPECT_TRUE(first.ends_with(GetParam().reason)) << run.err;
  EXPECT_EQ(listtree(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntoHeld,
    testing::Values(
        intoheldcase{"itself", {"--into", "games", "games"}, ": --into games: holds games"},
        intoheldcase{"throughalink", {"--into", "link", "games"}, ": --into link: holds games"},
        intoheldcase{
            "spelledwithdot", {"--into", "games/.", "games"}, ": --into games/.: holds games"},
        intoheldcase{"asecondstart", {"--into", "out", "games", "out"}, ": --into out: holds out"},
        intoheldcase{"itsparent", {"--into", ".", "games"}, ": --into .: holds games"},
        intoheldcase{"adeepstart",
                     {"--into", "link", "games/sub/deeper"},
                     ": --into link: holds games/sub/deeper"},
        intoheldcase{"aboveby",
                     {"--into", "games/sub/..", "games/sub"},
                     ": --into games/sub/..: holds games/sub"},
        intoheldcase{"laterstart",
                     {"--into", "games/sub", "out", "link/sub/deeper"},
                     ": --into games/sub: holds link/sub/deeper"}),
    casename);

// DIR inside a start folder is allowed, and never searched, however the walk
// reaches it: by its own name, or through a bind mount of it in the tree.
TEST_F(Tree, IntoInsideAStartFolderIsNeverSearched) {
  fs::create_directories(dir / "games" / "sub");
  writefile(dir / "games" / "a.sgf", good);
  writefile(dir / "games" / "sub" / "b.sgf", other);
  fs::create_directories(dir / "games" / "out");
  fs::create_directory(dir / "games" / "view");
  const bool bound = mount((dir / "games" / "out").c_str(), (dir / "games" / "view").c_str(),
                           nullptr, MS_BIND, nullptr) == 0;
  const auto run = tree(dir, {"--into", "games/out", "--report", "r.tsv", "games"});
  if (bound) umount2((dir / "games" / "view").c_str(), MNT_DETACH);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            (reportlines{{"games/a.sgf", "converted\t\tgames/out/games/a.csv"},
                         {"games/sub/b.sgf", "converted\t\tgames/out/games/sub/b.csv"}}));
  std::map<std::string, std::string> want{{"games", "<folder>"},
                                          {"games/a.csv", goodcsv},
                                          {"games/sub", "<folder>"},
                                          {"games/sub/b.csv", othercsv}};
  // Without the bind mount, the empty folder view is mirrored like any other.
  if (!bound) want["games/view"] = "<folder>";
  EXPECT_EQ(listtree(dir / "games" / "out"), want);
}

TEST_F(Tree, TwoStartFoldersThatMeetUnderIntoKeepTheFirstOutput) {
  fs::create_directories(dir / "a" / "games");
  fs::create_directories(dir / "b" / "games");
  writefile(dir / "a" / "games" / "x.sgf", good);
  writefile(dir / "b" / "games" / "x.sgf", other);
  const auto run =
      tree(dir, {"-j", "1", "--into", "out", "--report", "r.tsv", "a/games", "b/games"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(readfile(dir / "out" / "games" / "x.csv"), goodcsv);
  EXPECT_TRUE(run.err.starts_with(
      "sgfnum-tree: b/games/x.sgf: could not write out/games/x.csv: File exists\n"))
      << run.err;
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            (std::map<std::string, std::string>{{"a/games/x.sgf", "converted\t\tout/games/x.csv"},
                                                {"b/games/x.sgf", "unwritten\tFile exists\t"}}));
}

TEST_F(Tree, TheSameRecordFoundTwiceIsNoError) {
  fs::create_directories(dir / "c");
  writefile(dir / "c" / "x.sgf", good);
  const auto run = tree(dir, {"--report", "r.tsv", "c", "c/x.sgf", "./c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readfile(dir / "c" / "x.csv"), goodcsv);
  EXPECT_TRUE(lastline(run.err).starts_with("3 records: 3 converted (2 unchanged)")) << run.err;
}

TEST_F(Tree, StartFoldersNamedLikeFindSyntaxAreFolders) {
  for (const char* name : {"!", "(", "-x", ")"}) {
    fs::create_directories(dir / name);
    writefile(dir / name / "g.sgf", good);
  }
  const auto run = tree(dir, {"!", "(", "--", "-x"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* name : {"!", "(", "-x"}) EXPECT_EQ(readfile(dir / name / "g.csv"), goodcsv);
  EXPECT_FALSE(fs::exists(dir / ")" / "g.csv"));
  EXPECT_EQ(tree(dir, {"-x"}).status, 2);
  EXPECT_FALSE(fs::exists(dir / ")" / "g.csv"));
}

TEST_F(Tree, TheReportReplacesALinkAndNeverWritesThroughIt) {
  writefile(dir / "x.sgf", good);
  writefile(dir / "precious", "keep");
  fs::create_symlink("precious", dir / "r.tsv");
  ASSERT_EQ(tree(dir, {"--report", "r.tsv", "x.sgf"}).status, 0);
  EXPECT_EQ(readfile(dir / "precious"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "r.tsv"));
  EXPECT_EQ(readfile(dir / "r.tsv"), "path\toutcome\tdetail\toutput\nx.sgf\tconverted\t\tx.csv\n");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"x.sgf", "x.csv", "precious", "r.tsv"}));
}

TEST_F(Tree, SgfnumJobsIsNoLongerReadAndSaysSo) {
  writefile(dir / "x.sgf", good);
  const auto run = runcommand(dir, {"/usr/bin/env", "SGFNUM_JOBS=08", SGFNUM_TREE_BIN});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.err.starts_with("sgfnum-tree: SGFNUM_JOBS is no longer read; use -j N\n"))
      << run.err;
  EXPECT_EQ(readfile(dir / "x.csv"), goodcsv);
}

struct statuscase {
  const char* name;
  std::function<void(const fs::path&)> setup;
  std::vector<std::string> args;
  bool asnobody;
  int status;
  std::string err;  // what standard error begins with
};

class Status : public Tree, public testing::WithParamInterface<statuscase> {};

TEST_P(Status, FollowsTheUsualConvention) {
  fs::create_directories(dir / "c");
  writefile(dir / "c" / "a.sgf", good);
  GetParam().setup(dir / "c");
  if (IsSkipped()) return;
  if (GetParam().asnobody)
    for (const auto& e : fs::recursive_directory_iterator(dir / "c"))
      if (e.is_directory() && e.path().filename() != "locked")
        chown(e.path().c_str(), 65534, 65534);
  if (GetParam().asnobody) chown((dir / "c").c_str(), 65534, 65534);
  const auto run = tree(dir, GetParam().args, GetParam().asnobody);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_TRUE(run.err.starts_with(GetParam().err)) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Status,
    testing::Values(
        statuscase{"clean", [](const fs::path&) {}, {"c"}, false, 0, "1 record: 1 converted"},
        statuscase{"refusedonly",
                   [](const fs::path& c) { writefile(c / "b.sgf", badsize); },
                   {"c"},
                   false,
                   0,
                   "sgfnum-tree: c/b.sgf: boardsize not supported\n"},
        statuscase{"missingpath",
                   [](const fs::path&) {},
                   {"c", "nothere"},
                   false,
                   1,
                   "sgfnum-tree: nothere: No such file or directory\n"},
        statuscase{"unreadablefolder",
                   [](const fs::path& c) {
                     fs::create_directory(c / "locked");
                     writefile(c / "locked" / "z.sgf", good);
                     fs::permissions(c / "locked", fs::perms::owner_all);
                   },
                   {"c"},
                   true,
                   1,
                   "sgfnum-tree: c/locked: Permission denied\n"},
        statuscase{"unreadablerecord",
                   [](const fs::path& c) {
                     writefile(c / "z.sgf", good);
                     fs::permissions(c / "z.sgf", fs::perms::none);
                   },
                   {"c"},
                   true,
                   1,
                   "sgfnum-tree: c/z.sgf: Permission denied\n"},
        statuscase{"unwritableoutput",
                   [](const fs::path& c) { fs::create_directory(c / "a.csv"); },
                   {"c"},
                   false,
                   1,
                   "sgfnum-tree: c/a.sgf: could not write c/a.csv: Is a directory\n"},
        statuscase{"usagejobs",
                   [](const fs::path&) {},
                   {"-j", "0", "c"},
                   false,
                   2,
                   "sgfnum-tree: -j takes a number from 1 to 1024, not '0'\nTry 'sgfnum-tree "
                   "--help' for more information.\n"},
        statuscase{"usageoption",
                   [](const fs::path&) {},
                   {"--frobnicate"},
                   false,
                   2,
                   "sgfnum-tree: unknown option '--frobnicate'"},
        statuscase{"usageinto",
                   [](const fs::path&) {},
                   {"c", "--into"},
                   false,
                   2,
                   "sgfnum-tree: option --into needs a name\nTry 'sgfnum-tree --help' for more "
                   "information.\n"},
        statuscase{"help", [](const fs::path&) {}, {"--help"}, false, 0, ""},
        statuscase{"helpshort", [](const fs::path&) {}, {"-h"}, false, 0, ""},
        statuscase{"memorypercent",
                   [](const fs::path&) {},
                   {"--memory", "50%", "c"},
                   false,
                   0,
                   "1 record: 1 converted"},
        statuscase{"memoryfraction",
                   [](const fs::path&) {},
                   {"--memory=1.5G", "--jobs=2", "c"},
                   false,
                   0,
                   "1 record: 1 converted"},
        statuscase{"memorytebi",
                   [](const fs::path&) {},
                   {"--memory", "2t", "-j2", "c"},
                   false,
                   0,
                   "1 record: 1 converted"},
        statuscase{"unwritablereport",
                   [](const fs::path&) {},
                   {"--report", "no/such/r.tsv", "c"},
                   false,
                   1,
                   "sgfnum-tree: no/such/r.tsv: No such file or directory\n"},
        statuscase{"unwritablepack",
                   [](const fs::path&) {},
                   {"--pack", "no/such/p.npz", "c"},
                   false,
                   1,
                   "sgfnum-tree: no/such/p.npz: No such file or directory\n"},
        // A device is written through; its failure comes at the end.
        statuscase{"packonafulldevice",
                   [](const fs::path& c) {
                     // A full device of the test's own (as /dev/full is), never the machine's.
                     if (mknod((c.parent_path() / "full.npz").c_str(), S_IFCHR | 0666,
                               makedev(1, 7)) != 0)
                       GTEST_SKIP() << "cannot make a device node here";
                   },
                   {"--pack", "full.npz", "c"},
                   false,
                   1,
                   "sgfnum-tree: full.npz: No space left on device\n"}),
    casename);

struct notrecordcase {
  const char* name;
  std::function<bool(const fs::path& at)> make;  // false: cannot be made here
};

class NotARecord : public Tree, public testing::WithParamInterface<notrecordcase> {};

// A PATH that is neither a record nor a folder says so, counts as a PATH not
// searched and fails the run; it is never opened, whatever its name.
TEST_P(NotARecord, IsSaidAndFailsTheRun) {
  fs::create_directories(dir / "c");
  writefile(dir / "c" / "a.sgf", good);
  if (!GetParam().make(dir / "odd")) GTEST_SKIP() << "cannot be made here";
  const auto run =
      runcommand(dir, {"/usr/bin/timeout", "20", SGFNUM_TREE_BIN, "--report", "r.tsv", "c", "odd"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("odd: not a record or a folder\n"), std::string::npos) << run.err;
  EXPECT_TRUE(lastline(run.err).starts_with("1 record: 1 converted")) << run.err;
  EXPECT_NE(lastline(run.err).find(", 1 folder not searched; "), std::string::npos) << run.err;
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            (reportlines{{"c/a.sgf", "converted\t\tc/a.csv"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARecord,
    testing::Values(notrecordcase{"fifo",
                                  [](const fs::path& at) { return mkfifo(at.c_str(), 0600) == 0; }},
                    notrecordcase{"linktoafifo",
                                  [](const fs::path& at) {
                                    return mkfifo((at.string() + ".sgf").c_str(), 0600) == 0 &&
                                           symlink("odd.sgf", at.c_str()) == 0;
                                  }},
                    notrecordcase{"device",
                                  [](const fs::path& at) {
                                    return mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
                                  }},
                    notrecordcase{"socket",
                                  [](const fs::path& at) {
                                    sockaddr_un address{};
                                    address.sun_family = AF_UNIX;
                                    if (at.string().size() >= sizeof address.sun_path) return false;
                                    at.string().copy(address.sun_path, sizeof address.sun_path - 1);
                                    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
                                    const bool bound =
                                        s >= 0 &&
                                        bind(s, reinterpret_cast<const sockaddr*>(&address),
                                             sizeof address) == 0;
                                    if (s >= 0) close(s);
                                    return bound;
                                  }}),
    casename);

TEST_F(Tree, HelpAndVersionGoToStandardOutput) {
  const auto help = tree(dir, {"--help"});
  EXPECT_EQ(help.out, helptext());
  EXPECT_EQ(help.err, "");
  const auto version = tree(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("sgfnum-tree ")) << version.out;
  EXPECT_EQ(version.out, versiontext());
  EXPECT_EQ(tree(dir, {"-h"}).out, helptext());
}

// Progress shows only on a terminal: under a pseudo-terminal from script(1),
// and never in a pipe or a file.
TEST_F(Tree, ProgressOnATerminalOnly) {
  fs::create_directories(dir / "c");
  for (int k = 0; k < 50; ++k) writefile(dir / "c" / numbered(k), good);
  writefile(dir / "c" / "bad.sgf", badsize);
  const auto onterminal = runcommand(
      dir, {"/usr/bin/script", "-qfec", std::string(SGFNUM_TREE_BIN) + " c", dir / "typescript"});
  EXPECT_EQ(onterminal.status, 0) << onterminal.out;
  const std::string& screen = onterminal.out;
  // Drawn at least once; how far the workers got by then is theirs to say.
  EXPECT_TRUE(std::regex_search(screen, std::regex("\r[0-9,]+ done, [0-9,]+ found, "))) << screen;
  // The message and the summary each start a line of their own: at the
  // start, after a line end, or after the progress line was cleared
  // (carriage return, blanks, carriage return).
  const auto startsaline = [&](std::size_t at) {
    const std::string before = screen.substr(0, at);
    return before.empty() || before.ends_with("\n") || before.ends_with(" \r");
  };
  const std::size_t message = screen.find("sgfnum-tree: c/bad.sgf: boardsize not supported\r\n");
  ASSERT_NE(message, std::string::npos) << screen;
  EXPECT_TRUE(startsaline(message)) << screen;
  const std::size_t summary = screen.find("51 records: 50 converted");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_TRUE(startsaline(summary)) << screen;

  const auto inpipe = tree(dir, {"c"});
  EXPECT_EQ(inpipe.status, 0);
  EXPECT_EQ(inpipe.err.find('\r'), std::string::npos);
  EXPECT_TRUE(
      inpipe.err.starts_with("sgfnum-tree: c/bad.sgf: boardsize not supported\n51 records: "))
      << inpipe.err;
}

// Takes a summary line, maybe after "shard I/N: "; gives the records it counts.
std::uint64_t recordsof(std::string summary) {
  if (summary.starts_with("shard ")) summary.erase(0, summary.find(": ") + 2);
  summary.erase(summary.find(" record"));
  std::erase(summary, ',');
  return std::stoull(summary);
}

class Shards : public Tree, public testing::WithParamInterface<std::uint64_t> {
 protected:
  // Makes the awkward tree in c, with more records in nested folders, and a
  // record to give by itself.
  void SetUp() override {
    awkward = makeawkward(dir / "c", dir / "outside");
    for (int k = 0; k < 40; ++k) {
      const fs::path folder = dir / "c" / "many" / std::to_string(k % 5) / std::to_string(k % 3);
      fs::create_directories(folder);
      writefile(folder / numbered(k), k % 2 == 0 ? good : other);
    }
    fs::create_directories(dir / "lone");
    writefile(dir / "lone" / "solo.sgf", good);
  }

  reportlines awkward;
};

// N jobs --shard 0/N ... N-1/N convert together exactly what one unsharded
// run converts, each record in one of them, with --into, --report and -j.
TEST_P(Shards, CoverEveryRecordExactlyOnce) {
  const std::uint64_t count = GetParam();
  const auto whole =
      tree(dir, {"-j", "3", "--into", "whole", "--report", "whole.tsv", "c", "lone/solo.sgf"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // The same lines, their outputs under parts instead of whole.
  auto expected = readreport(readfile(dir / "whole.tsv"));
  for (auto& [path, line] : expected)
    if (const std::size_t at = line.rfind("\twhole/"); at != std::string::npos)
      line.replace(at + 1, 5, "parts");
  ASSERT_EQ(expected.size(), awkward.size() + 41);

  std::map<std::string, std::string> joined;
  std::uint64_t summed = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string shard = std::to_string(i) + "/" + std::to_string(count);
    const std::string report = "r" + std::to_string(i) + ".tsv";
    const auto run = tree(dir, {"--shard", shard, "-j", "3", "--into", "parts", "--report", report,
                                "c", "lone/solo.sgf"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(lastline(run.err).starts_with("shard " + shard + ": ")) << run.err;
    const auto part = readreport(readfile(dir / report));
    EXPECT_EQ(recordsof(lastline(run.err)), part.size()) << run.err;
    summed += part.size();
    for (const auto& [path, line] : part)
      EXPECT_TRUE(joined.emplace(path, line).second) << path << " in two shards";
  }
  EXPECT_EQ(joined, expected);
  EXPECT_EQ(summed, expected.size());
  EXPECT_EQ(listtree(dir / "parts"), listtree(dir / "whole"));
}

INSTANTIATE_TEST_SUITE_P(Counts, Shards, testing::Values(1u, 2u, 7u),
                         [](const auto& row) { return "of" + std::to_string(row.param); });

// The hashed path is the one below the start folder, however the start is
// spelled, and the file name for a record given by itself.
TEST_F(Tree, AShardIsChosenByThePathBelowTheStartFolder) {
  std::set<std::string> names;
  for (int k = 0; k < 30; ++k) {
    fs::create_directories(dir / "c" / "a" / "b");
    writefile(dir / "c" / "a" / "b" / numbered(k), good);
    names.insert(numbered(k));
  }
  const std::string abs = (dir / "c").string();
  for (const std::string& start : {std::string("c"), std::string("./c/"), abs}) {
    const auto run = tree(dir, {"--shard", "2/3", "--report", "r.tsv", start});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> got;
    for (const auto& [path, line] : readreport(readfile(dir / "r.tsv")))
      got.insert(path.substr(path.find("a/b/")));
    std::set<std::string> want;
    for (const auto& name : names)
      if (shardof("a/b/" + name, 3) == 2) want.insert("a/b/" + name);
    EXPECT_EQ(got, want) << start;
  }
  std::vector<std::string> args{"--shard", "1/3", "--report", "r.tsv"};
  for (const auto& name : names) args.push_back("c/a/b/" + name);
  ASSERT_EQ(tree(dir, args).status, 0);
  std::set<std::string> got, want;
  for (const auto& [path, line] : readreport(readfile(dir / "r.tsv"))) got.insert(path);
  for (const auto& name : names)
    if (shardof(name, 3) == 1) want.insert("c/a/b/" + name);
  EXPECT_EQ(got, want);
}

// A record outside the shard is not even opened: unreadable to nobody, it
// fails its own shard and leaves the other one clean, with zero records.
TEST_F(Tree, AShardWithNoRecordExitsZeroWithoutOpeningTheOthers) {
  fs::create_directories(dir / "c");
  writefile(dir / "c" / "only.sgf", good);
  fs::permissions(dir / "c" / "only.sgf", fs::perms::none);
  ASSERT_EQ(chown((dir / "c").c_str(), 65534, 65534), 0);
  const std::uint64_t holder = shardof("only.sgf", 2);
  const std::string holding = std::to_string(holder) + "/2";
  const std::string empty = std::to_string(1 - holder) + "/2";

  const auto held = tree(dir, {"--shard", holding, "c"}, true);
  EXPECT_EQ(held.status, 1) << held.err;
  EXPECT_TRUE(held.err.starts_with("sgfnum-tree: c/only.sgf: Permission denied\n")) << held.err;

  const auto run = tree(dir, {"--shard", empty, "--report", "c/r.tsv", "c"}, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.starts_with("shard " + empty +
                          ": 0 records: 0 converted (0 unchanged), 0 refused (0 "
                          "boardsize, 0 firstmove, 0 movelist), 0 unreadable, 0 unwritten; "))
      << run.err;
  EXPECT_EQ(readfile(dir / "c" / "r.tsv"), "path\toutcome\tdetail\toutput\n");
  EXPECT_FALSE(fs::exists(dir / "c" / "only.csv"));
}

struct usagecase {
  const char* name;
  std::vector<std::string> args;
  std::string err;  // what standard error begins with
};

class Usage : public Tree, public testing::WithParamInterface<usagecase> {};

TEST_P(Usage, IsStatusTwoAndConvertsNothing) {
  fs::create_directories(dir / "c" / "sub");
  writefile(dir / "c" / "a.sgf", good);
  auto args = GetParam().args;
  args.push_back("c");
  const auto run = tree(dir, args);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.err.starts_with(GetParam().err)) << run.err;
  // The reason, then the hint, and nothing else.
  EXPECT_TRUE(run.err.ends_with("\n" + std::string(helphint))) << run.err;
  EXPECT_EQ(linesof(run.err).size(), 2u) << run.err;
  EXPECT_FALSE(fs::exists(dir / "c" / "a.csv"));
  EXPECT_EQ(names(dir), (std::set<std::string>{"c"}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, Usage,
    testing::Values(
        usagecase{"shardoutside",
                  {"--shard", "3/3"},
                  "sgfnum-tree: --shard takes I/N with 0 <= I < N, not '3/3'\n"},
        usagecase{"shardnegative", {"--shard", "-1/4"}, "sgfnum-tree: --shard takes I/N"},
        usagecase{"shardletters", {"--shard=a/b"}, "sgfnum-tree: --shard takes I/N"},
        usagecase{"shardzero", {"--shard", "0/0"}, "sgfnum-tree: --shard takes I/N"},
        usagecase{"shardblank", {"--shard", " 1/4"}, "sgfnum-tree: --shard takes I/N"},
        usagecase{
            "shardhuge", {"--shard", "1/99999999999999999999"}, "sgfnum-tree: --shard takes I/N"},
        usagecase{"memoryzero",
                  {"--memory", "0"},
                  "sgfnum-tree: --memory takes a size such as 512m, 1.5G or 50%, not '0'\n"},
        usagecase{"memorysuffix", {"--memory=4KB"}, "sgfnum-tree: --memory takes a size"},
        usagecase{"memoryoverflow", {"--memory", "99999999999G"}, "sgfnum-tree: --memory takes"},
        usagecase{"memoryotherletter", {"--memory", "4x"}, "sgfnum-tree: --memory takes a size"},
        usagecase{"memoryminusone", {"--memory", "-1"}, "sgfnum-tree: --memory takes a size"},
        usagecase{"memoryfractionalone", {"--memory=1.5"}, "sgfnum-tree: --memory takes a size"},
        usagecase{"jobszero", {"-j0"}, "sgfnum-tree: -j takes a number from 1 to 1024, not '0'\n"},
        usagecase{"jobslong", {"--jobs=2000"}, "sgfnum-tree: -j takes a number"},
        usagecase{"jobsmissing", {"--jobs"}, "sgfnum-tree: -j takes a number"},
        usagecase{"intoempty", {"--into="}, "sgfnum-tree: option --into needs a name\n"},
        usagecase{
            "filesfromempty", {"--files-from="}, "sgfnum-tree: option --files-from needs a name\n"},
        usagecase{"defaultsize",
                  {"--default-size", "7"},
                  "sgfnum-tree: --default-size takes 9, 13 or 19, not '7'\n"},
        usagecase{"defaultsizeempty",
                  {"--default-size="},
                  "sgfnum-tree: option --default-size needs a number\n"},
        usagecase{"flagvalue", {"--quiet=1"}, "sgfnum-tree: option --quiet takes no value\n"},
        usagecase{"unknownlong",
                  {"--frobnicate"},
                  "sgfnum-tree: unknown option '--frobnicate' (a PATH that begins with '-' "
                  "goes after '--')\n"},
        usagecase{"unknownshort", {"-qz"}, "sgfnum-tree: unknown option '-z'"},
        usagecase{"escapedword", {"-\x1b[2J"}, "sgfnum-tree: unknown option '-\\x1b[2J'"},
        // A report that the run would read, and so replace or write into.
        usagecase{"reportisarecord",
                  {"--report", "c/a.sgf"},
                  "sgfnum-tree: --report c/a.sgf: is read by this run\n"},
        usagecase{"reportnamedlikearecord",
                  {"--report", "c/new.SGF"},
                  "sgfnum-tree: --report c/new.SGF: is read by this run\n"},
        usagecase{"reportbelowbyanotherspelling",
                  {"--report", "./c/../c/r.sgf"},
                  "sgfnum-tree: --report ./c/../c/r.sgf: is read by this run\n"},
        usagecase{"reportisastartfolder",
                  {"--report", "c/."},
                  "sgfnum-tree: --report c/.: is read by this run\n"},
        usagecase{"packinto",
                  {"--pack", "p.npz", "--into", "out"},
                  "sgfnum-tree: --pack and --into do not go together"},
        usagecase{"packisreport",
                  {"--report", "r.tsv", "--pack", "./r.tsv"},
                  "sgfnum-tree: --pack ./r.tsv: is the --report FILE too\n"},
        usagecase{"packisastartrecord",
                  {"--pack", "c/a.sgf"},
                  "sgfnum-tree: --pack c/a.sgf: is read by this run\n"},
        usagecase{"packhasarecordname",
                  {"--pack", "c/sub/../new.SGFS"},
                  "sgfnum-tree: --pack c/sub/../new.SGFS: is read by this run\n"},
        usagecase{"reportnamedlikearecordoflines",
                  {"--report", "c/new.sgfs"},
                  "sgfnum-tree: --report c/new.sgfs: is read by this run\n"},
        usagecase{"packisstandardoutputasthereport",
                  {"--report", "-", "--pack", "/dev/stdout"},
                  "sgfnum-tree: --pack /dev/stdout: is the --report FILE too\n"}),
    casename);

// Takes a number; gives a valid record of about that many moves, different
// for each number.
std::string longgame(int moves, int seed) {
  const std::string letters = "abcdefghijklmnopqrs";
  std::string text = "(;GM[1]SZ[19]C[game " + std::to_string(seed) + "]";
  for (int k = 0; k < moves; ++k) {
    text += k % 2 == 0 ? ";B[" : ";W[";
    text += letters[static_cast<std::size_t>((k + seed) % 19)];
    text += letters[static_cast<std::size_t>((k / 19 + 2 * seed) % 19)];
    text += ']';
  }
  return text + ")";
}

// With a budget smaller than any one record, each record is converted alone,
// and its charge comes back whatever became of it: a refusal, an output that
// cannot be written, a conversion. A charge kept would stop the run.
TEST_F(Tree, ABudgetSmallerThanEveryRecordConvertsThemOneAtATime) {
  for (const char* root : {"c", "ref"}) {
    fs::create_directories(dir / root / "sub");
    for (int k = 0; k < 12; ++k)
      writefile(dir / root / (k % 2 == 0 ? "" : "sub") / numbered(k), longgame(400 + 50 * k, k));
    writefile(dir / root / "refused.sgf", longgame(600, 3) + ";B[aa];B[bb]");
    writefile(dir / root / "badsize.sgf", "(;SZ[7]" + longgame(500, 4).substr(1));
    writefile(dir / root / "blocked.sgf", longgame(700, 5));
    fs::create_directory(dir / root / "blocked.csv");
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir / "ref"))
    if (entry.path().extension() == ".sgf")
      runtool(entry.path().parent_path(), {"./" + entry.path().filename().string()});
  ASSERT_GT(fs::file_size(dir / "c" / numbered(0)), 2048u);

  // A charge never given back would make the run wait for ever: timeout says 124.
  const auto run = runcommand(dir, {"/usr/bin/timeout", "120", SGFNUM_TREE_BIN, "-j", "4",
                                    "--memory", "1K", "--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(listtree(dir / "c"), listtree(dir / "ref"));
  std::map<std::string, std::string> expected{{"c/refused.sgf", "movelist\t\t"},
                                              {"c/badsize.sgf", "boardsize\t\t"},
                                              {"c/blocked.sgf", "unwritten\tIs a directory\t"}};
  for (int k = 0; k < 12; ++k) {
    const std::string record = "c/" + std::string(k % 2 == 0 ? "" : "sub/") + numbered(k);
    expected[record] = "converted\t\t" + record.substr(0, record.size() - 3) + "csv";
  }
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), expected);
  EXPECT_TRUE(lastline(run.err).starts_with("15 records: 12 converted")) << run.err;
}

// Takes a report's text; gives its lines in byte order: workers tell their
// records in the order they finish them.
std::vector<std::string> sortedlines(const std::string& text) {
  std::vector<std::string> lines = linesof(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct flatcase {
  const char* name;
  bool into;  // outputs under --into out, else beside the records
};

class FlatFolder : public testing::TestWithParam<flatcase> {
 protected:
  scratchfolder dir;
};

// Takes a folder and whether outputs go under --into out; makes in it the
// folder games of 400 records and a few that are placed otherwise: one
// refused, one whose output holds its bytes already, one whose output is
// stale, one whose output's name is a folder, and two of one output.
void makeflat(const fs::path& root, bool into) {
  const fs::path games = root / "games";
  const fs::path outputs = into ? root / "out" / "games" : games;
  fs::create_directories(games);
  fs::create_directories(outputs);
  for (int k = 0; k < 400; ++k) writefile(games / numbered(k), longgame(20 + k % 50, k));
  writefile(games / "refused.sgf", badsize);
  writefile(outputs / "g1.csv", expectedcsv(longgame(21, 1)));
  writefile(outputs / "g2.csv", "stale");
  fs::create_directory(outputs / "g3.csv");
  writefile(games / "twice.SGF", good);
  writefile(games / "twice.sgf", other);
}

// One folder of many records placed by one worker and by fifteen, only a
// few of which place into the folder at once while the others keep their
// outputs and go on converting: the same files byte for byte, the same
// report lines and the same counts.
TEST_P(FlatFolder, FifteenWorkersPlaceWhatOnePlaces) {
  std::map<std::string, std::string> trees, reports, summaries;
  for (const std::string jobs : {"1", "15"}) {
    const fs::path root = dir / ("j" + jobs);
    makeflat(root, GetParam().into);
    std::vector<std::string> argv{SGFNUM_TREE_BIN, "-j", jobs, "--report", "../r.tsv"};
    if (GetParam().into) argv.insert(argv.end(), {"--into", "out"});
    argv.push_back("games");
    const auto run = runcommand(root, argv);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string summary = lastline(run.err);
    summaries[jobs] = summary.substr(0, summary.find(';'));
    trees[jobs] = "";
    for (const auto& [path, bytes] : listtree(root)) trees[jobs] += path + "\n" + bytes + "\n";
    const auto lines = sortedlines(readfile(dir / "r.tsv"));
    reports[jobs] = "";
    for (const std::string& line : lines) reports[jobs] += line + "\n";
  }
  EXPECT_EQ(summaries["1"],
            "403 records: 400 converted (1 unchanged), 1 refused (1 boardsize, "
            "0 firstmove, 0 movelist), 0 unreadable, 2 unwritten");
  EXPECT_EQ(summaries["15"], summaries["1"]);
  EXPECT_TRUE(trees["15"] == trees["1"]);
  EXPECT_EQ(reports["15"], reports["1"]);
  // Of two records of one output the first by name keeps it.
  const fs::path outputs = dir / "j15" / (GetParam().into ? "out/games" : "games");
  EXPECT_EQ(readfile(outputs / "twice.csv"), goodcsv);
  EXPECT_EQ(readfile(outputs / "g2.csv"), expectedcsv(longgame(22, 2)));
  EXPECT_TRUE(fs::is_directory(outputs / "g3.csv"));
}

INSTANTIATE_TEST_SUITE_P(Places, FlatFolder,
                         testing::Values(flatcase{"Into", true}, flatcase{"Beside", false}),
                         casename);

// ---------------------------------------------------------------------------
// A folder swapped for a link while the run goes on: nothing is written, and
// no record converted, through the link.

// Takes a process and a file name; gives whether the process has a file of
// that name open.
bool hasopen(pid_t process, const std::string& name) {
  std::error_code failed;
  for (const auto& fd :
       fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", failed)) {
    std::error_code gone;
    const fs::path target = fs::read_symlink(fd.path(), gone);
    if (!gone && target.filename() == name) return true;
  }
  return false;
}

struct swapcase {
  const char* name;
  std::vector<std::string> args;                  // sgfnum-tree's, run in the scratch folder
  std::function<void(const fs::path& dir)> make;  // the tree, the victim and big.sgf in the tree
  std::string swapped;                            // the folder swapped for a link to victim/
  bool walkwaits;  // swapped once the walk waits on a full queue, not mid-conversion
};

class Swapped : public Tree, public testing::WithParamInterface<swapcase> {};

// A valid record of some hundreds of MB (a long main line), so that its
// conversion lasts long enough for the swap to land during it.
const std::string& bigrecord() {
  static const std::string big = sizedrecord(0, 19, std::size_t{256} << 20);
  return big;
}

TEST_P(Swapped, FolderIsNeverWrittenOrSearchedThroughTheLink) {
  const swapcase& c = GetParam();
  fs::create_directories(dir / "victim");
  GetParam().make(dir);
  const auto victim = listtree(dir / "victim");
  const std::string errpath = dir / "err";
  std::vector<std::string> words{SGFNUM_TREE_BIN};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0 || dup2(err, 1) < 0 || chdir(dir.path().c_str()) != 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // The swap lands once big.sgf is being read: its conversion lasts far
  // longer than the swap takes, and meanwhile the walk, with one worker
  // busy and a queue of two batches, waits with folders still to open.
  bool seen = false;
  for (int k = 0; k < 60000 && !seen; ++k) {
    seen = hasopen(child, "big.sgf");
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(seen) << "big.sgf was never opened";
  if (c.walkwaits) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fs::rename(dir / c.swapped, dir / (c.swapped + ".moved"));
  fs::create_directory_symlink(dir / "victim", dir / c.swapped);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << readfile(errpath);
  // Compared whole, described by names and sizes: the bytes are hundreds of MB.
  const auto after = listtree(dir / "victim");
  std::string changed;
  for (const auto& [name, bytes] : after)
    if (victim.find(name) == victim.end() || victim.at(name) != bytes)
      changed += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
  EXPECT_TRUE(after == victim) << "written or made through the link:" << changed;
  if (!c.walkwaits) {
    // The output went where its folder had gone.
    EXPECT_TRUE(readfile(dir / (c.swapped + ".moved") / "big.csv") == expectedcsv(bigrecord()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Swapped,
    testing::Values(swapcase{"beside",
                             {"-j1", "games"},
                             [](const fs::path& d) {
                               fs::create_directories(d / "games" / "sub");
                               writefile(d / "games" / "sub" / "big.sgf", bigrecord());
                               writefile(d / "victim" / "big.csv", "precious");
                             },
                             "games/sub",
                             false},
                    swapcase{"into",
                             {"-j1", "--into", "out", "games"},
                             [](const fs::path& d) {
                               fs::create_directories(d / "games" / "sub");
                               writefile(d / "games" / "sub" / "big.sgf", bigrecord());
                               writefile(d / "victim" / "big.csv", "precious");
                             },
                             "out/games/sub",
                             false},
                    swapcase{"walk",
                             {"-j1", "games"},
                             [](const fs::path& d) {
                               // Folders still to search below games/a when the walk
                               // waits, and folders of the same names in the victim.
                               fs::create_directories(d / "games" / "a");
                               writefile(d / "games" / "big.sgf", bigrecord());
                               for (int k = 0; k < 12; ++k) {
                                 const std::string folder = "d" + std::to_string(k);
                                 fs::create_directories(d / "games" / "a" / folder);
                                 writefile(d / "games" / "a" / folder / "r.sgf", good);
                                 fs::create_directories(d / "victim" / folder);
                                 writefile(d / "victim" / folder / "v.sgf", good);
                               }
                             },
                             "games/a",
                             true}),
    casename);

// Folder descriptors all the way: a tree deeper than PATH_MAX converts, beside
// its records and under --into.
TEST_F(Tree, ATreeDeeperThanPathMaxConverts) {
  // Removed with rm, which walks by descriptors too, whatever happens here.
  struct remover {
    fs::path where;
    ~remover() { runcommand(where.parent_path(), {"/bin/rm", "-rf", where}); }
  };
  const remover deep{dir / "deep"};
  const remover out{dir / "out"};
  fs::create_directory(dir / "deep");
  const std::string name(200, 'n');
  constexpr int levels = 30;  // 30 * 201 bytes: past PATH_MAX's 4096
  // Takes the top of a chain of `levels` folders named `name`; gives the
  // bottom one, open.
  const auto bottom = [&](const fs::path& top, bool make) {
    descriptor at(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int k = 0; k < levels && at; ++k) {
      if (make) mkdirat(at.get(), name.c_str(), 0777);
      at = descriptor(openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return at;
  };
  {
    const descriptor last = bottom(dir / "deep", true);
    ASSERT_TRUE(last);
    const descriptor record(openat(last.get(), "g.sgf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(record);
    ASSERT_EQ(write(record.get(), good.data(), good.size()), static_cast<ssize_t>(good.size()));
  }
  // Takes the top of a chain; gives the bytes of g.csv at its bottom.
  const auto output = [&](const fs::path& top) {
    const descriptor last = bottom(top, false);
    if (!last) return std::string("<no folder>");
    const descriptor csv(openat(last.get(), "g.csv", O_RDONLY | O_CLOEXEC));
    if (!csv) return std::string("<no output>");
    std::string bytes(4096, '\0');
    const ssize_t got = read(csv.get(), bytes.data(), bytes.size());
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  };
  const auto beside = tree(dir, {"deep"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(output(dir / "deep"), goodcsv);
  const auto into = tree(dir, {"--into", "out", "deep"});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(output(dir / "out" / "deep"), goodcsv);
  EXPECT_TRUE(lastline(into.err).starts_with("1 record")) << into.err;
}

// A folder whose folders still wait to be searched holds a descriptor: past
// the limit on open descriptors a folder is one that could not be searched,
// and the run goes on to its end.
TEST_F(Tree, FoldersBeyondTheDescriptorLimitAreUnsearched) {
  // At every level empty folders beside the one that goes on, which is first
  // by name: folders are searched in the order of their names, so the empty
  // ones wait while it is searched, and the folders above stay open.
  fs::path folder = dir / "deep";
  for (int k = 0; k < 40; ++k) {
    for (const char* empty : {"b", "c", "d", "e"}) fs::create_directories(folder / empty);
    folder /= "a";
  }
  fs::create_directories(folder);
  writefile(folder / "bottom.sgf", good);
  const auto run =
      runcommand(dir, {"/usr/bin/prlimit", "--nofile=24", SGFNUM_TREE_BIN, "-j1", "deep"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(": Too many open files\n"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(folder / "bottom.csv"));
  EXPECT_TRUE(lastline(run.err).ends_with(" s")) << "no summary: " << run.err;
}

// Takes a signal that stops a run; gives its name in a test's name.
std::string signalname(int sig) {
  return sig == SIGINT ? "sigint" : sig == SIGTERM ? "sigterm" : "sighup";
}

class Stopped : public Tree, public testing::WithParamInterface<int> {};

// A signal stops the walk and the workers; the outputs already begun are
// completed, the summary says what was done, and the status is 128 + signal.
TEST_P(Stopped, BySignalFinishesWhatItBeganAndSaysSo) {
  const int sig = GetParam();
  fs::create_directories(dir / "c");
  constexpr int records = 30000;
  for (int k = 0; k < records; ++k) writefile(dir / "c" / numbered(k), good);
  const std::string errpath = dir / "err";
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    execl(SGFNUM_TREE_BIN, SGFNUM_TREE_BIN, "-j", "1", "--report", "r.tsv", "c",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Once a first output exists the run is well under way.
  while (!fs::exists(dir / "c" / "g0.csv") && !fs::exists(dir / "c" / "g1.csv")) {
    bool any = false;
    for (const auto& e : fs::directory_iterator(dir / "c"))
      if (e.path().extension() == ".csv") {
        any = true;
        break;
      }
    if (any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(kill(child, sig), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + sig);

  std::size_t outputs = 0;
  for (const auto& e : fs::directory_iterator(dir / "c")) {
    if (e.path().extension() != ".csv") continue;
    ++outputs;
    EXPECT_EQ(readfile(e.path()), goodcsv) << e.path();
  }
  EXPECT_GT(outputs, 0u);
  EXPECT_LT(outputs, std::size_t{records});
  const auto report = readreport(readfile(dir / "r.tsv"));
  EXPECT_EQ(report.size(), outputs);
  const std::string summary = lastline(readfile(errpath));
  EXPECT_EQ(summary.substr(0, summary.find(" record")), withcommas(outputs)) << summary;
  EXPECT_TRUE(summary.ends_with(sig == SIGINT    ? "; stopped by SIGINT"
                                : sig == SIGTERM ? "; stopped by SIGTERM"
                                                 : "; stopped by SIGHUP"))
      << summary;
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopped, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) { return signalname(row.param); });

struct stoppedpack {
  const char* name;
  std::string report;  // the --report FILE: a file, or "-" (written through)
};

class StoppedPack : public Tree, public testing::WithParamInterface<stoppedpack> {};

// A stopped run writes no pack, so no report either: the report would name
// the pack as the output of games it does not hold. A report file keeps what
// it held, one written through gets nothing, and a message says so.
TEST_P(StoppedPack, WritesNoReportThatNamesThePack) {
  fs::create_directories(dir / "c");
  for (int k = 0; k < 50; ++k) writefile(dir / "c" / numbered(k), good);
  writefile(dir / "c" / "bad.sgf", badsize);
  writefile(dir / "p.npz", "old pack");
  writefile(dir / "r.tsv", "old report");
  ASSERT_EQ(mkfifo((dir / "last.sgf").c_str(), 0600), 0);
  const std::string errpath = dir / "err", outpath = dir / "out";
  const std::string report = GetParam().report;
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0 || dup2(err, 2) < 0 || dup2(out, 1) < 0 ||
        chdir(dir.path().c_str()) != 0)
      _exit(127);
    // One worker: the FIFO, the last PATH, is opened once c is done.
    execl(SGFNUM_TREE_BIN, SGFNUM_TREE_BIN, "-j1", "--pack", "p.npz", "--report", report.c_str(),
          "c", "last.sgf", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Opening the FIFO's other end waits for the run to open it.
  const descriptor writer(open((dir / "last.sgf").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(writer);
  ASSERT_EQ(kill(child, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(readfile(dir / "p.npz"), "old pack");
  EXPECT_EQ(readfile(dir / "r.tsv"), "old report");
  EXPECT_EQ(readfile(outpath), "");
  const std::string err = readfile(errpath);
  EXPECT_NE(
      err.find("sgfnum-tree: --report " + report + ": not written, as --pack p.npz was not\n"),
      std::string::npos)
      << err;
  EXPECT_TRUE(lastline(err).ends_with("; stopped by SIGINT")) << err;
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"c", "err", "last.sgf", "out", "p.npz", "r.tsv"}));
}

INSTANTIATE_TEST_SUITE_P(Reports, StoppedPack,
                         testing::Values(stoppedpack{"file", "r.tsv"},
                                         stoppedpack{"writtenthrough", "-"}),
                         casename);

// A report written through waits for the pack: once it has its name, every
// line, the games' naming it.
TEST_F(Tree, AReportWrittenThroughNamesThePackOnceWritten) {
  fs::create_directories(dir / "c");
  writefile(dir / "c" / "a.sgf", good);
  writefile(dir / "c" / "bad.sgf", badsize);
  const auto run = tree(dir, {"--pack", "p.npz", "--report", "-", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readreport(run.out),
            (reportlines{{"c/a.sgf", "converted\t\tp.npz"}, {"c/bad.sgf", "boardsize\t\t"}}));
  EXPECT_TRUE(fs::exists(dir / "p.npz"));
}

// A report written through holds its lines in a scratch file past a buffer's
// worth, and gives them all, in order, the same bytes as a report file, once
// the pack has its name; the scratch file is gone with the run.
TEST_F(Tree, AHeldReportOfManyLinesIsWholeAndLeavesNoScratch) {
  std::string many;
  for (int k = 0; k < 20000; ++k)
    many += "(;SZ[19];B[" + std::string{static_cast<char>('a' + k % 19)} + "a])";
  fs::create_directories(dir / "c");
  writefile(dir / "c" / "many.sgfs", many);
  fs::create_directories(dir / "tmp");
  ASSERT_EQ(tree(dir, {"--pack", "p.npz", "--report", "r.tsv", "c"}).status, 0);
  const auto run = runcommand(dir, {"/usr/bin/env", "TMPDIR=" + (dir / "tmp").string(),
                                    SGFNUM_TREE_BIN, "--pack", "q.npz", "--report", "-", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string file = readfile(dir / "r.tsv");
  ASSERT_GT(file.size(), std::size_t{1} << 17);
  std::string through = run.out;
  // The same lines, but for the pack's name.
  for (std::size_t at = 0; (at = through.find("q.npz", at)) != std::string::npos; at += 5)
    through.replace(at, 5, "p.npz");
  EXPECT_TRUE(through == file);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// Takes a folder, the arguments of sgfnum-tree and a descriptor of this
// process for its standard error; starts it there with standard input and
// output on /dev/null, no signal blocked or ignored, and gives its process id.
pid_t starttree(const fs::path& in, const std::vector<std::string>& args, int err) {
  std::vector<std::string> words{SGFNUM_TREE_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(in.c_str()) != 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

// Takes a child's process id; waits for it to end and gives its exit status,
// or -1 when a signal ended it. A run still going after 20 seconds hangs: it
// is killed and gives -1.
int waitfor(pid_t child) {
  for (int k = 0; k < 2000; ++k) {
    int status = 0;
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (got < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the run did not end";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// Takes a child's process id; waits until it blocks SIGINT, which
// sgfnum-tree does before it opens anything, so that a signal sent then is
// the run's to take. Gives whether it did within a minute.
bool waitforblocked(pid_t child) {
  const std::string status = "/proc/" + std::to_string(child) + "/status";
  for (int k = 0; k < 60000; ++k) {
    const std::string text = readfile(status);
    const std::size_t at = text.find("SigBlk:\t");
    if (at != std::string::npos &&
        (std::stoull(text.substr(at + 8, 16), nullptr, 16) >> (SIGINT - 1) & 1) != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The report of the folder c that makethree makes.
const reportlines threerecords{{"c/a.sgf", "converted\t\tc/a.csv"},
                               {"c/b.sgf", "converted\t\tc/b.csv"},
                               {"c/bad.sgf", "boardsize\t\t"}};

// Takes a folder; makes in it the folder c, holding a.sgf, b.sgf and the
// refused bad.sgf.
void makethree(const fs::path& in) {
  fs::create_directories(in / "c");
  writefile(in / "c" / "a.sgf", good);
  writefile(in / "c" / "b.sgf", other);
  writefile(in / "c" / "bad.sgf", badsize);
}

// Takes a folder holding c of makethree after a run; checks that c holds the
// records and their outputs, byte for byte, and nothing else.
void checkthree(const fs::path& in) {
  EXPECT_EQ(listtree(in / "c"), (std::map<std::string, std::string>{{"a.sgf", good},
                                                                    {"b.sgf", other},
                                                                    {"bad.sgf", badsize},
                                                                    {"a.csv", goodcsv},
                                                                    {"b.csv", othercsv}}));
}

struct closedcase {
  const char* name;
  const char* closing;  // the shell's redirections that close standard streams
};

class ClosedTreeStreams : public Tree, public testing::WithParamInterface<closedcase> {};

// A closed standard stream is opened on /dev/null before anything else, so
// that no message lands in the report or an output that took its number.
TEST_P(ClosedTreeStreams, AreOpenedOnDevNullFirst) {
  makethree(dir);
  const auto run =
      runcommand(dir, aftershell(std::string("exec ") + GetParam().closing,
                                 {SGFNUM_TREE_BIN, "-j", "1", "--report", "r.tsv", "c"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), threerecords);
  checkthree(dir);
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedTreeStreams,
                         testing::Values(closedcase{"stderr", "2>&-"},
                                         closedcase{"stdoutandstderr", "1>&- 2>&-"},
                                         closedcase{"all", "0<&- 1>&- 2>&-"},
                                         closedcase{"stdin", "0<&-"}),
                         casename);

// A report that names a file the run reads is refused at start (see also
// Usage); one that names such a file only by the end, here a hard link to a
// record, is not put in its place either.
TEST_F(Tree, TheReportNeverReplacesAFileTheRunRead) {
  makethree(dir);
  ASSERT_EQ(link((dir / "c" / "a.sgf").c_str(), (dir / "r.tsv").c_str()), 0);
  const auto run = tree(dir, {"--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("--report r.tsv: is read by this run\n"), std::string::npos) << run.err;
  EXPECT_EQ(fs::hard_link_count(dir / "r.tsv"), 2u);
  EXPECT_EQ(readfile(dir / "r.tsv"), good);
  checkthree(dir);
  EXPECT_EQ(names(dir), (std::set<std::string>{"c", "r.tsv"}));

  // A start PATH named through a link, and a link into a start folder.
  fs::create_symlink("c/b.sgf", dir / "b.tsv");
  fs::create_symlink("c", dir / "inside");
  for (const auto& [report, start] : std::vector<std::pair<std::string, std::string>>{
           {"b.tsv", "c/b.sgf"}, {"c/b.sgf", "b.tsv"}, {"inside/n.sgf", "c"}}) {
    const auto refused = tree(dir, {"--report", report, start});
    EXPECT_EQ(refused.status, 2) << report;
    EXPECT_TRUE(
        refused.err.starts_with("sgfnum-tree: --report " + report + ": is read by this run\n"))
        << refused.err;
  }
  checkthree(dir);
  EXPECT_TRUE(fs::is_symlink(dir / "b.tsv"));
}

struct reportcase {
  const char* name;
  std::function<void(const fs::path&)> setup;  // what stands around the report
  std::string line;      // the shell line that runs sgfnum-tree ("$0") in the folder
  std::string reportin;  // the file that must hold the report
  std::map<std::string, std::string> kept;  // entries that must stand after, as snapshot gives them
};

class ReportTarget : public Tree, public testing::WithParamInterface<reportcase> {};

const std::string xreport = "path\toutcome\tdetail\toutput\nx.sgf\tconverted\t\tx.csv\n";

// A report to a descriptor, a FIFO or a character device is written straight
// through; any other is written beside FILE and renamed, so that a link
// there is replaced and its target never touched.
TEST_P(ReportTarget, GoesWhereItIsNamed) {
  writefile(dir / "x.sgf", good);
  GetParam().setup(dir);
  if (IsSkipped()) return;
  const auto run = runcommand(dir, {"/bin/sh", "-c", GetParam().line, SGFNUM_TREE_BIN});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readfile(dir / GetParam().reportin), xreport);
  EXPECT_EQ(readfile(dir / "x.csv"), goodcsv);
  const auto after = listtree(dir);
  for (const auto& [path, what] : GetParam().kept) {
    const auto found = after.find(path);
    EXPECT_TRUE(found != after.end() && found->second == what) << path;
  }
  // No temporary report is left anywhere.
  for (const auto& [path, what] : after) EXPECT_EQ(path.find(".tsv."), std::string::npos) << path;
}

void nothing(const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReportTarget,
    testing::Values(
        reportcase{"dash", nothing, "\"$0\" --report - x.sgf > out.txt", "out.txt", {}},
        reportcase{"linktoownstdoutinapipe",
                   [](const fs::path& d) {
                     fs::create_directory(d / "fakedev");
                     fs::create_symlink("/proc/self/fd/1", d / "fakedev" / "stdout");
                   },
                   "\"$0\" --report fakedev/stdout x.sgf | cat > out.txt",
                   "out.txt",
                   {{"fakedev/stdout", "-> /proc/self/fd/1"}}},
        // On a /dev of its own in a private mount namespace, so that the
        // system's /dev/stdout is never at risk.
        reportcase{"devstdoutinapipe",
                   [](const fs::path& d) {
                     if (runcommand(d, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                        "mount -t tmpfs none /dev"})
                             .status != 0)
                       GTEST_SKIP() << "no private mount namespace here";
                   },
                   "/usr/bin/unshare -m /bin/sh -c 'mount -t tmpfs none /dev && "
                   "ln -s /proc/self/fd/1 /dev/stdout && "
                   "exec \"$0\" --report /dev/stdout x.sgf' \"$0\" | cat > out.txt",
                   "out.txt",
                   {}},
        reportcase{"devfd", nothing, "\"$0\" --report /dev/fd/3 x.sgf 3> out.txt", "out.txt", {}},
        reportcase{"procselffd",
                   nothing,
                   "\"$0\" --report /proc/self/fd/1 x.sgf > out.txt",
                   "out.txt",
                   {}},
        reportcase{"fifo",
                   [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0); },
                   "cat fifo > out.txt & \"$0\" --report fifo x.sgf; s=$?; wait; exit $s",
                   "out.txt",
                   {{"fifo", "<other>"}}},
        reportcase{
            "linktofifo",
            [](const fs::path& d) {
              fs::create_directory(d / "elsewhere");
              ASSERT_EQ(mkfifo((d / "elsewhere" / "fifo").c_str(), 0600), 0);
              fs::create_symlink("elsewhere/fifo", d / "r.tsv");
            },
            "cat elsewhere/fifo > out.txt & \"$0\" --report r.tsv x.sgf; s=$?; wait; exit $s",
            "out.txt",
            {{"r.tsv", "-> elsewhere/fifo"}, {"elsewhere/fifo", "<other>"}}},
        reportcase{"chardevice",
                   [](const fs::path& d) {
                     // Like the system's null device, made here.
                     ASSERT_EQ(mknod((d / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
                     writefile(d / "out.txt", xreport);
                   },
                   "\"$0\" --report null x.sgf",
                   "out.txt",
                   {{"null", "<other>"}}},
        reportcase{"linktoaregularfileelsewhere",
                   [](const fs::path& d) {
                     fs::create_directories(d / "elsewhere");
                     writefile(d / "elsewhere" / "precious", "keep");
                     fs::create_directory(d / "shared");
                     fs::create_symlink("../elsewhere/precious", d / "shared" / "r.tsv");
                   },
                   "\"$0\" --report shared/r.tsv x.sgf",
                   "shared/r.tsv",
                   {{"elsewhere/precious", "keep"}}}),
    casename);

// /dev/stdout named as the report is this process's standard output, never
// a name to replace: tried in a private mount namespace on a /dev of its
// own, so that the system's is never at risk.
TEST_F(Tree, TheReportToDevStdoutLeavesTheLinkThere) {
  writefile(dir / "x.sgf", good);
  const auto probe =
      runcommand(dir, {"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs none /dev"});
  if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  const auto run =
      runcommand(dir, {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                       "mount -t tmpfs none /dev && ln -s /proc/self/fd/1 /dev/stdout && "
                       "{ \"$0\" --report /dev/stdout x.sgf > r.tsv; echo $? > status; "
                       "readlink /dev/stdout > link; ls -A /dev > listed; }",
                       SGFNUM_TREE_BIN});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readfile(dir / "status"), "0\n");
  EXPECT_EQ(readfile(dir / "r.tsv"), xreport);
  EXPECT_EQ(readfile(dir / "link"), "/proc/self/fd/1\n");
  EXPECT_EQ(readfile(dir / "listed"), "stdout\n");
}

class FifoReport : public Tree, public testing::WithParamInterface<int> {};

// A FIFO report waits for its reader, as cat > fifo does, and a signal ends
// that wait at once: nothing is converted and nothing written.
TEST_P(FifoReport, WithNoReaderWaitsUntilASignalStopsIt) {
  const int sig = GetParam();
  makethree(dir);
  ASSERT_EQ(mkfifo((dir / "rep").c_str(), 0600), 0);
  const descriptor err(open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  const pid_t child = starttree(dir, {"--report", "rep", "c"}, err.get());
  ASSERT_GT(child, 0);
  ASSERT_TRUE(waitforblocked(child));
  ASSERT_EQ(kill(child, sig), 0);
  EXPECT_EQ(waitfor(child), 128 + sig);
  EXPECT_TRUE(lastline(readfile(dir / "err")).starts_with("0 records: ")) << readfile(dir / "err");
  EXPECT_EQ(names(dir / "c"), (std::set<std::string>{"a.sgf", "b.sgf", "bad.sgf"}));
  EXPECT_EQ(fs::status(dir / "rep").type(), fs::file_type::fifo);
}

INSTANTIATE_TEST_SUITE_P(Signals, FifoReport, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) { return signalname(row.param); });

// The walk looks for a stop at every folder, not only at records: over a
// tree of empty folders, far fewer are mirrored than there are.
TEST_F(Tree, ASignalStopsTheWalkAtTheNextFolder) {
  constexpr int folders = 20000;
  fs::create_directory(dir / "c");
  for (int k = 0; k < folders; ++k) fs::create_directory(dir / "c" / std::to_string(k));
  const descriptor err(open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  const pid_t child = starttree(dir, {"-j", "1", "--into", "out", "c"}, err.get());
  ASSERT_GT(child, 0);
  // Once a first folder is mirrored the walk is under way.
  std::error_code ignored;
  while (fs::is_empty(dir / "out" / "c", ignored) || ignored)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(kill(child, SIGINT), 0);
  EXPECT_EQ(waitfor(child), 130);
  std::size_t mirrored = 0;
  for (auto it = fs::directory_iterator(dir / "out" / "c"); it != fs::directory_iterator(); ++it)
    ++mirrored;
  EXPECT_LT(mirrored, std::size_t{folders / 2});
  EXPECT_TRUE(lastline(readfile(dir / "err")).ends_with("; stopped by SIGINT"))
      << readfile(dir / "err");
}

// A standard error that cannot be written (a pipe with no reader) fails the
// run, status 1, but stops nothing: every record is converted and reported.
TEST_F(Tree, AStandardErrorThatCannotBeWrittenFailsTheRunOnly) {
  makethree(dir);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t child = starttree(dir, {"-j", "2", "--report", "r.tsv", "c"}, ends[1]);
  close(ends[1]);
  ASSERT_GT(child, 0);
  EXPECT_EQ(waitfor(child), 1);
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), threerecords);
  checkthree(dir);
}

struct threadcase {
  const char* name;
  int slot;           // which of this test's users runs it
  std::string limit;  // prlimit's option
  std::string jobs;
  int status;
  std::string err;  // a pattern that standard error matches from its start
  bool written;     // whether the records are converted and reported
};

class Threads : public Tree, public testing::WithParamInterface<threadcase> {};

// Threads that cannot start: the run goes on with those that did and says so
// once; with none, it says so and fails, leaving no temporary report. Each
// case runs as a user of its own, with no other process, so that a limit on
// a user's processes counts this run's threads alone.
TEST_P(Threads, ThatCannotStartAreToldAndTheRunGoesOnWithTheOthers) {
#ifdef SGFNUM_SANITIZED
  GTEST_SKIP() << "sanitized programs cannot start under these limits";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user of its own";
  const auto user = static_cast<uid_t>(200000 + getpid() % 100000 * 4 + GetParam().slot);
  makethree(dir);
  ASSERT_EQ(lchown(dir.path().c_str(), user, user), 0);
  for (const auto& e : fs::recursive_directory_iterator(dir))
    ASSERT_EQ(lchown(e.path().c_str(), user, user), 0);
  const asrunner as(runner::nobody);
  auto command = as({"/usr/bin/prlimit", GetParam().limit, SGFNUM_TREE_BIN, "-j", GetParam().jobs,
                     "--report", "r.tsv", "c"});
  for (std::string& word : command) {
    if (word == "--reuid=65534") word = "--reuid=" + std::to_string(user);
    if (word == "--regid=65534") word = "--regid=" + std::to_string(user);
  }
  const auto run = runcommand(dir, command);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_TRUE(std::regex_search(run.err, std::regex("^" + GetParam().err))) << run.err;
  EXPECT_EQ(run.err.find("worker threads"), run.err.rfind("worker threads")) << run.err;
  if (GetParam().written) {
    EXPECT_EQ(readreport(readfile(dir / "r.tsv")), threerecords);
    checkthree(dir);
  } else {
    EXPECT_EQ(names(dir), std::set<std::string>{"c"});
    EXPECT_EQ(names(dir / "c"), (std::set<std::string>{"a.sgf", "b.sgf", "bad.sgf"}));
  }
}

const std::string unavailable = "Resource temporarily unavailable\n";

INSTANTIATE_TEST_SUITE_P(
    Limits, Threads,
    testing::Values(
        // The process and the signal watcher take two of four.
        threadcase{"someworkers", 0, "--nproc=4", "8", 0,
                   "sgfnum-tree: started 2 of 8 worker threads: " + unavailable, true},
        threadcase{"noworker", 1, "--nproc=2", "3", 1,
                   "sgfnum-tree: started 0 of 3 worker threads: " + unavailable + "$", false},
        threadcase{
            "nowatcher", 2, "--nproc=1", "3", 1,
            "sgfnum-tree: could not start the thread that takes signals: " + unavailable + "$",
            false},
        threadcase{"addressspace", 3, "--as=100000000", "1024", 0,
                   "sgfnum-tree: started [0-9]+ of 1024 worker threads: " + unavailable, true}),
    casename);

struct quietcase {
  const char* name;
  std::vector<std::string> args;  // the options before the PATH
  std::string err;                // all of standard error, on a terminal and off it
};

class Quiet : public Tree, public testing::WithParamInterface<quietcase> {};

// -q and --quiet leave out the progress line and the summary, never the
// messages about records, on a terminal and off it; given twice they also
// leave out the refusals, never a failure, and the report still has both.
TEST_P(Quiet, SaysOnlyWhatBecameOfRecords) {
  fs::create_directories(dir / "c" / "x.csv");
  for (int k = 0; k < 20; ++k) writefile(dir / "c" / numbered(k), good);
  writefile(dir / "c" / "bad.sgf", badsize);
  writefile(dir / "c" / "x.sgf", good);
  // The messages in any order.
  const auto said = [](const std::string& err) {
    const std::vector<std::string> lines = linesof(err);
    return std::multiset<std::string>(lines.begin(), lines.end());
  };
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--report", "r.tsv", "c"});
  const auto run = tree(dir, args);
  const bool packed = std::find(args.begin(), args.end(), "--pack") != args.end();
  EXPECT_EQ(run.status, packed ? 0 : 1);
  EXPECT_EQ(said(run.err), said(GetParam().err));
  EXPECT_EQ(run.err.size(), GetParam().err.size());
  EXPECT_EQ(packed, fs::exists(dir / "p.npz"));
  const auto report = readreport(readfile(dir / "r.tsv"));
  EXPECT_EQ(report.at("c/bad.sgf"), "boardsize\t\t");
  if (!packed) {
    EXPECT_EQ(report.at("c/x.sgf"), "unwritten\tIs a directory\t");
  }
  std::string command = SGFNUM_TREE_BIN;
  for (const std::string& arg : GetParam().args) command += " " + arg;
  const auto onterminal =
      runcommand(dir, {"/usr/bin/script", "-qfec", command + " c", dir / "typescript"});
  EXPECT_EQ(onterminal.status, packed ? 0 : 1) << onterminal.out;
  EXPECT_EQ(said(onterminal.out),
            said(std::regex_replace(GetParam().err, std::regex("\n"), "\r\n")));
  if (!packed) {
    EXPECT_EQ(readfile(dir / "c" / "g0.csv"), goodcsv);
  }
}

const std::string refusedsaid = "sgfnum-tree: c/bad.sgf: boardsize not supported\n";
const std::string failuresaid = "sgfnum-tree: c/x.sgf: could not write c/x.csv: Is a directory\n";

INSTANTIATE_TEST_SUITE_P(
    Ways, Quiet,
    testing::Values(quietcase{"short", {"-q"}, failuresaid + refusedsaid},
                    quietcase{"long", {"--quiet"}, failuresaid + refusedsaid},
                    quietcase{"twice", {"-qq"}, failuresaid},
                    quietcase{"twiceapart", {"-q", "-q"}, failuresaid},
                    quietcase{"twicelong", {"--quiet", "--quiet"}, failuresaid},
                    quietcase{"thrice", {"-qqq"}, failuresaid},
                    quietcase{"packed", {"-q", "--pack", "p.npz"}, refusedsaid},
                    quietcase{"packedtwice", {"-qq", "--pack", "p.npz"}, ""}),
    casename);

// The summary is plain integers in the report's words whatever the locale
// says, and a dot before the tenths of its time.
TEST_F(Tree, TheSummaryIsPlainIntegersInEveryLocale) {
  fs::create_directories(dir / "c");
  for (int k = 0; k < 1234; ++k) writefile(dir / "c" / numbered(k), k < 1000 ? good : badsize);
  for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"}) {
    const auto run = runcommand(
        dir, {"/usr/bin/env", std::string("LC_ALL=") + locale, SGFNUM_TREE_BIN, "-q", "c"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto done = tree(dir, {"c"});
    const std::string summary = lastline(
        runcommand(dir, {"/usr/bin/env", std::string("LC_ALL=") + locale, SGFNUM_TREE_BIN, "c"})
            .err);
    EXPECT_TRUE(std::regex_match(
        summary, std::regex("1234 records: 1000 converted \\(1000 unchanged\\), 234 refused \\(234 "
                            "boardsize, 0 firstmove, 0 movelist\\), 0 unreadable, 0 unwritten; "
                            "[0-9]+\\.[0-9] s")))
        << locale << ": " << summary;
    EXPECT_EQ(done.status, 0);
  }
}

// Names holding a tab, a newline, a backslash, a lone 0xff, valid UTF-8 and
// a C1 control character: the report and the messages escape them so that
// the report is valid UTF-8 with one record a line, and every name comes
// back byte for byte.
TEST_F(Tree, TheReportAndTheMessagesEscapeEveryAwkwardByte) {
  const std::vector<std::string> names{"tab\there.sgf",
                                       "new\nline.sgf",
                                       "back\\slash.sgf",
                                       "high\xff.sgf",
                                       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.sgf",
                                       "csi\xc2\x9b[2J.sgf"};
  fs::create_directories(dir / "c");
  for (const std::string& name : names) writefile(dir / "c" / name, good);
  const std::string refused = "bad\t\n\\\xff\xc3\xa9\xc2\x9b.sgf";
  writefile(dir / "c" / refused, badsize);
  const auto run = tree(dir, {"--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 0) << run.err;

  const std::string report = readfile(dir / "r.tsv");
  const auto lines = readreport(report);
  std::map<std::string, std::string> got, want;
  for (const auto& [path, line] : lines) {
    got[unescapepath(path)] =
        line.substr(0, line.rfind('\t') + 1) + unescapepath(line.substr(line.rfind('\t') + 1));
  }
  for (const std::string& name : names) {
    want["c/" + name] = "converted\t\tc/" + name.substr(0, name.size() - 3) + "csv";
    EXPECT_EQ(readfile(dir / "c" / (name.substr(0, name.size() - 3) + "csv")), goodcsv);
  }
  want["c/" + refused] = "boardsize\t\t";
  EXPECT_EQ(got, want);
  EXPECT_EQ(lines.count("c/high\\xff.sgf"), 1u) << report;
  EXPECT_EQ(lines.count("c/csi\\xc2\\x9b[2J.sgf"), 1u) << report;
  EXPECT_EQ(lines.count("c/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.sgf"), 1u) << report;
  EXPECT_EQ(lines.at("c/back\\\\slash.sgf"), "converted\t\tc/back\\\\slash.csv");
  // iconv stops at the first byte that is not valid UTF-8.
  const auto valid = runcommand(dir, {"/usr/bin/iconv", "-f", "UTF-8", "-t", "UTF-8", "r.tsv"});
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_EQ(valid.out, report);
  EXPECT_TRUE(run.err.starts_with(
      "sgfnum-tree: c/bad\\t\\n\\\\\\xff\xc3\xa9\\xc2\\x9b.sgf: boardsize not supported\n"))
      << run.err;
}

struct listcase {
  const char* name;
  std::string list;               // the bytes of the list
  bool fromstdin;                 // given as --files-from - on standard input
  std::vector<std::string> args;  // the options and PATHs
  int status;
  reportlines report;
  std::string err;  // what standard error begins with
};

class FilesFrom : public Tree, public testing::WithParamInterface<listcase> {};

// The records of the list are converted as PATHs would be; the current
// folder is not searched unless named.
TEST_P(FilesFrom, TakesEachPathAsAPathOfTheCommandLine) {
  fs::create_directories(dir / "g" / "sub");
  writefile(dir / "g" / "a.sgf", good);
  writefile(dir / "g" / "sub" / "b.sgf", other);
  writefile(dir / "lone.sgf", good);
  writefile(dir / "top.sgf", good);
  writefile(dir / "list", GetParam().list);
  std::vector<std::string> command{SGFNUM_TREE_BIN, "--report", "r.tsv", "--files-from",
                                   GetParam().fromstdin ? "-" : "list"};
  command.insert(command.end(), GetParam().args.begin(), GetParam().args.end());
  const auto run = runcommand(dir, aftershell("exec < list", command));
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  EXPECT_TRUE(run.err.starts_with(GetParam().err)) << run.err;
  if (GetParam().status == 0 || !GetParam().report.empty()) {
    EXPECT_EQ(readreport(readfile(dir / "r.tsv")), GetParam().report);
    EXPECT_EQ(fs::exists(dir / "top.csv"), GetParam().report.contains("./top.sgf"));
  } else {
    EXPECT_FALSE(fs::exists(dir / "r.tsv"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, FilesFrom,
    testing::Values(
        listcase{"lines",
                 "g/a.sgf\n\nlone.sgf\n",
                 false,
                 {},
                 0,
                 {{"g/a.sgf", "converted\t\tg/a.csv"}, {"lone.sgf", "converted\t\tlone.csv"}},
                 "2 records: 2 converted"},
        listcase{"nul",
                 std::string("g\0\0lone.sgf", 11),
                 false,
                 {"-0"},
                 0,
                 {{"g/a.sgf", "converted\t\tg/a.csv"},
                  {"g/sub/b.sgf", "converted\t\tg/sub/b.csv"},
                  {"lone.sgf", "converted\t\tlone.csv"}},
                 "3 records: 3 converted"},
        listcase{"nullong",
                 std::string("g/sub/b.sgf\0", 12),
                 true,
                 {"--null"},
                 0,
                 {{"g/sub/b.sgf", "converted\t\tg/sub/b.csv"}},
                 "1 record: 1 converted"},
        listcase{"stdin",
                 "lone.sgf\n",
                 true,
                 {},
                 0,
                 {{"lone.sgf", "converted\t\tlone.csv"}},
                 "1 record: 1 converted"},
        listcase{
            "pathsadded",
            "lone.sgf",
            false,
            {"g/sub"},
            0,
            {{"lone.sgf", "converted\t\tlone.csv"}, {"g/sub/b.sgf", "converted\t\tg/sub/b.csv"}},
            "2 records: 2 converted"},
        listcase{
            "into",
            "g/a.sgf\ng/sub\n",
            false,
            {"--into", "out"},
            0,
            {{"g/a.sgf", "converted\t\tout/a.csv"}, {"g/sub/b.sgf", "converted\t\tout/sub/b.csv"}},
            "2 records: 2 converted"},
        listcase{"missing",
                 "nothere.sgf\ng/a.sgf\n",
                 false,
                 {},
                 1,
                 {{"nothere.sgf", "unreadable\tNo such file or directory\t"},
                  {"g/a.sgf", "converted\t\tg/a.csv"}},
                 "sgfnum-tree: nothere.sgf: No such file or directory\n2 records: 1 converted (0 "
                 "unchanged), 0 refused (0 boardsize, 0 firstmove, 0 movelist), 1 unreadable, 0 "
                 "unwritten; "},
        listcase{"empty", "\n\n", false, {}, 0, {}, "0 records: "},
        listcase{"dotnamed",
                 "",
                 false,
                 {"."},
                 0,
                 {{"./g/a.sgf", "converted\t\t./g/a.csv"},
                  {"./g/sub/b.sgf", "converted\t\t./g/sub/b.csv"},
                  {"./lone.sgf", "converted\t\t./lone.csv"},
                  {"./top.sgf", "converted\t\t./top.csv"}},
                 "4 records: 4 converted"}),
    casename);

// A list that cannot be read is a failure before anything is converted.
TEST_F(Tree, AListThatCannotBeReadConvertsNothing) {
  writefile(dir / "lone.sgf", good);
  const auto run = tree(dir, {"--files-from", "nolist", "lone.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "sgfnum-tree: --files-from nolist: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir / "lone.csv"));
  fs::create_directory(dir / "folder");
  EXPECT_EQ(tree(dir, {"--files-from", "folder"}).err,
            "sgfnum-tree: --files-from folder: Is a directory\n");
}

// A listed path that is not found belongs, as a record PATH does, to the
// shard of its file name: one shard of the jobs reports it, the others never.
TEST_F(Tree, AListedPathNotFoundIsInOneShardOnly) {
  writefile(dir / "list", "gone/nothere.sgf\n");
  int reported = 0;
  for (const char* shard : {"0/2", "1/2"}) {
    const auto run = tree(dir, {"--shard", shard, "--files-from", "list", "--report", "r.tsv"});
    const bool holds = shardof("nothere.sgf", 2) == static_cast<std::uint64_t>(shard[0] - '0');
    EXPECT_EQ(run.status, holds ? 1 : 0) << run.err;
    EXPECT_EQ(readreport(readfile(dir / "r.tsv")).size(), holds ? 1u : 0u) << shard;
    reported += holds ? 1 : 0;
  }
  EXPECT_EQ(reported, 1);
}

class DefaultSize : public Tree, public testing::WithParamInterface<int> {};

// A record with no SZ[ converts as one with SZ[N] only with --default-size N;
// an unsupported SZ[ is refused all the same, and without the option a
// record with none is refused as sgfnum refuses it.
TEST_P(DefaultSize, ServesOnlyRecordsWithoutASize) {
  const std::string lines = std::to_string(GetParam());
  fs::create_directories(dir / "c");
  writefile(dir / "c" / "nosize.sgf", "(;AB[cc]AW[dd];B[ee];W[ff];B[])");
  writefile(dir / "c" / "given.sgf", "(;SZ[" + lines + "]AB[cc]AW[dd];B[ee];W[ff];B[])");
  writefile(dir / "c" / "seven.sgf", "(;SZ[7];B[aa])");
  const auto without = tree(dir, {"--report", "r.tsv", "c"});
  EXPECT_EQ(without.status, 0) << without.err;
  EXPECT_NE(without.err.find("sgfnum-tree: c/nosize.sgf: boardsize not supported\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "c" / "nosize.csv"));
  EXPECT_EQ(runtool(dir / "c", {"nosize.sgf"}).status, 1);
  EXPECT_FALSE(fs::exists(dir / "c" / "nosize.csv"));

  for (const std::vector<std::string>& option :
       {std::vector<std::string>{"--default-size", lines}, {"--default-size=" + lines}}) {
    fs::remove(dir / "c" / "nosize.csv");
    std::vector<std::string> args = option;
    args.insert(args.end(), {"--report", "r.tsv", "c"});
    const auto run = tree(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readfile(dir / "c" / "nosize.csv"), readfile(dir / "c" / "given.csv"));
    EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
              (reportlines{{"c/nosize.sgf", "converted\t\tc/nosize.csv"},
                           {"c/given.sgf", "unchanged\t\tc/given.csv"},
                           {"c/seven.sgf", "boardsize\t\t"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DefaultSize, testing::Values(9, 13, 19),
                         [](const auto& row) { return "of" + std::to_string(row.param); });

// Takes a number and a letter; gives a record of its own for each pair.
std::string variant(int k, char letter) {
  std::string record = "(;SZ[19];B[";
  record += static_cast<char>('a' + k % 19);
  record += static_cast<char>('a' + k / 19);
  record += "];W[";
  record += letter;
  record += "s])";
  return record;
}

struct sharedcase {
  const char* name;
  std::vector<std::string> args;  // the options before the PATH
  std::string into;               // the folder the outputs go under: "" beside the records
};

class SharedOutput : public Tree, public testing::WithParamInterface<sharedcase> {};

// Records of different bytes that share an output (an archive beside the
// folder it was extracted to, g.sgf beside g.sgf.gz and g.SGF, two archives
// of one name) give the same output and the same report on every run, for
// any number of workers: a loose record wins over an archive's member, and
// of a folder's records or of archives the first path in byte order wins. A
// rerun finds the winners' outputs unchanged.
TEST_P(SharedOutput, GoesToTheSameRecordOnEveryRun) {
  constexpr int count = 30;
  fs::create_directories(dir / "m");
  fs::create_directories(dir / "y");
  fs::create_directories(dir / "games" / "kgs");
  reportlines fresh, again;
  std::map<std::string, std::string> outputs;
  for (int k = 0; k < count; ++k) {
    const std::string stem = "g" + std::to_string(k);
    const fs::path loose = dir / "games" / "kgs";
    writefile(dir / "m" / (stem + ".sgf"), variant(k, 'm'));
    writefile(dir / "y" / (stem + ".sgf"), variant(k, 'y'));
    if (k % 3 == 0) writefile(loose / (stem + ".sgf"), variant(k, 'l'));
    if (k % 3 != 2) {
      writefile(loose / (stem + ".sgf.gz.in"), variant(k, 'z'));
      ASSERT_EQ(runcommand(loose, {"/bin/sh", "-c",
                                   "gzip -n < " + stem + ".sgf.gz.in > " + stem + ".sgf.gz && rm " +
                                       stem + ".sgf.gz.in"})
                    .status,
                0);
    }
    if (k % 5 == 0) writefile(loose / (stem + ".SGF"), variant(k, 'u'));
    // The winner, and the losers' lines.
    const std::string prefix = "games/kgs/" + stem;
    const std::string output = GetParam().into + prefix + ".csv";
    const std::string member = "games/kgs.tar.gz/" + stem + ".sgf";
    // Every record of the name, the winner first.
    std::vector<std::pair<std::string, char>> records;
    if (k % 5 == 0) records.emplace_back(prefix + ".SGF", 'u');
    if (k % 3 == 0) records.emplace_back(prefix + ".sgf", 'l');
    if (k % 3 != 2) records.emplace_back(prefix + ".sgf.gz", 'z');
    records.emplace_back(member, 'm');
    records.emplace_back("games/kgs.zip/" + stem + ".sgf", 'y');
    const auto& [winner, letter] = records.front();
    std::vector<std::string> losers;
    for (std::size_t r = 1; r < records.size(); ++r) losers.push_back(records[r].first);
    outputs[stem + ".csv"] = expectedcsv(variant(k, letter));
    fresh[winner] = "converted\t\t" + output;
    again[winner] = "unchanged\t\t" + output;
    for (const std::string& loser : losers)
      fresh[loser] = again[loser] = "unwritten\tFile exists\t";
  }
  ASSERT_EQ(runcommand(dir, {"/usr/bin/bsdtar", "-czf", "games/kgs.tar.gz", "-C", "m", "."}).status,
            0);
  ASSERT_EQ(runcommand(
                dir, {"/usr/bin/bsdtar", "--format", "zip", "-cf", "games/kgs.zip", "-C", "y", "."})
                .status,
            0);
  for (const char* jobs : {"-j1", "-j4", "-j15"}) {
    const fs::path made = dir / (GetParam().into + "games") / "kgs";
    for (const auto& [name, bytes] : outputs) fs::remove(made / name);
    for (const reportlines* expected : {&fresh, &again, &again}) {
      std::vector<std::string> args = GetParam().args;
      args.insert(args.end(), {jobs, "--report", "r.tsv", "games"});
      const auto run = tree(dir, args);
      EXPECT_EQ(run.status, 1) << jobs;
      EXPECT_EQ(readreport(readfile(dir / "r.tsv")), *expected) << jobs;
      for (const auto& [name, bytes] : outputs)
        EXPECT_EQ(readfile(made / name), bytes) << jobs << " " << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Places, SharedOutput,
                         testing::Values(sharedcase{"beside", {}, ""},
                                         sharedcase{"into", {"--into", "out"}, "out/"}),
                         casename);

// Records given as PATHs that share an output give it, on every run and for
// any number of workers, to the first path in byte order, in whatever order
// they are given; the same record given twice is no error.
TEST_F(Tree, StartPathsSharingAnOutputGiveItToTheFirstPath) {
  fs::create_directories(dir / "x");
  writefile(dir / "x" / "g.SGF", variant(1, 'u'));
  writefile(dir / "x" / "g.sgf", variant(1, 'l'));
  writefile(dir / "x" / "g.sgf.gz.in", variant(1, 'z'));
  ASSERT_EQ(runcommand(dir / "x", {"/bin/sh", "-c", "gzip -n < g.sgf.gz.in > g.sgf.gz"}).status, 0);
  fs::remove(dir / "x" / "g.sgf.gz.in");
  for (const char* jobs : {"-j1", "-j4", "-j15", "-j15", "-j15"}) {
    for (const auto& order : {std::vector<std::string>{"x/g.sgf.gz", "x/g.sgf", "x/g.SGF"},
                              std::vector<std::string>{"x/g.SGF", "x/g.sgf.gz", "x/g.sgf"}}) {
      fs::remove(dir / "x" / "g.csv");
      std::vector<std::string> args{jobs, "--report", "r.tsv"};
      args.insert(args.end(), order.begin(), order.end());
      EXPECT_EQ(tree(dir, args).status, 1) << jobs;
      EXPECT_EQ(readfile(dir / "x" / "g.csv"), expectedcsv(variant(1, 'u'))) << jobs;
      EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
                (reportlines{{"x/g.SGF", "converted\t\tx/g.csv"},
                             {"x/g.sgf", "unwritten\tFile exists\t"},
                             {"x/g.sgf.gz", "unwritten\tFile exists\t"}}))
          << jobs;
    }
  }
  EXPECT_EQ(tree(dir, {"x/g.sgf", "x/g.sgf"}).status, 0);
}

// An archive whose members may meet a folder's records waits only for the
// tree of the folder it lies in, not for the whole walk: it holds no
// descriptor of its own meanwhile, so many such archives, each beside the
// folder it was extracted to, convert under a low limit on descriptors.
TEST_F(Tree, ArchivesBesideTheirFoldersWaitOnlyForTheirFoldersTree) {
  fs::create_directories(dir / "m");
  writefile(dir / "m" / "a.sgf", variant(1, 'm'));
  writefile(dir / "m" / "b.sgf", variant(2, 'm'));
  ASSERT_EQ(runcommand(dir, {"/usr/bin/bsdtar", "-czf", "k.tar.gz", "-C", "m", "."}).status, 0);
  constexpr int folders = 400;
  for (int k = 0; k < folders; ++k) {
    const fs::path folder = dir / "games" / ("f" + std::to_string(k));
    fs::create_directories(folder / "k");
    fs::copy_file(dir / "k.tar.gz", folder / "k.tar.gz");
    writefile(folder / "k" / "a.sgf", variant(1, 'l'));
  }
  const toolrun run = runcommand(dir, {"/usr/bin/prlimit", "--nofile=160", SGFNUM_TREE_BIN, "-j4",
                                       "-q", "--report", "r.tsv", "games"});
  EXPECT_EQ(run.err.find("Too many open files"), std::string::npos) << run.err.substr(0, 400);
  const reportlines report = readreport(readfile(dir / "r.tsv"));
  for (int k = 0; k < folders; ++k) {
    const std::string folder = "games/f" + std::to_string(k);
    // The loose record keeps its output; the archive's other member is written.
    EXPECT_EQ(readfile(dir / folder / "k" / "a.csv"), expectedcsv(variant(1, 'l'))) << folder;
    EXPECT_EQ(readfile(dir / folder / "k" / "b.csv"), expectedcsv(variant(2, 'm'))) << folder;
    EXPECT_EQ(report.at(folder + "/k.tar.gz/a.sgf"), "unwritten\tFile exists\t") << folder;
  }
}

}  // namespace
