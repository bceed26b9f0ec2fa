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
// it, to "word\tdetail".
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

// Takes a folder; gives every entry below it, links not followed: a regular
// file as its bytes, a link as "-> target", anything else by its kind.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root);
    const auto status = it->symlink_status();
    if (fs::is_symlink(status))
      seen[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(status))
      seen[name] = readfile(it->path());
    else if (fs::is_directory(status))
      seen[name] = "<folder>";
    else
      seen[name] = "<other>";
  }
  return seen;
}

// Takes a report's text; gives its lines after the header, path to "word\tdetail",
// checking the header and that no path comes twice.
reportlines readreport(const std::string& text) {
  reportlines lines;
  EXPECT_TRUE(text.starts_with("path\toutcome\tdetail\n")) << text;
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
  EXPECT_EQ(snapshot(dir / "c"), snapshot(dir / "ref"));
  EXPECT_FALSE(fs::exists(dir / "outside" / "hidden.csv"));

  reportlines expected;
  std::set<std::string> messages;
  for (const auto& [path, line] : awkward) {
    expected["c/" + path] = line;
    if (!line.starts_with("converted\t")) messages.insert("c/" + path + ": ");
  }
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), expected);
  EXPECT_EQ(expected.count("c/new\\nline/n\\nl.Sgf"), 1u);

  // One line per refused record, naming it, then the summary.
  std::set<std::string> said;
  for (std::size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
    said.insert(run.err.substr(at, run.err.find(": ", at) + 2 - at));
  said.erase(lastline(run.err).substr(0, lastline(run.err).find(": ") + 2));
  EXPECT_EQ(said, messages) << run.err;
  EXPECT_NE(run.err.find("c/-dash/!bang.sgf: boardsize not supported\n"), std::string::npos);
  EXPECT_NE(run.err.find("c/!/(.sgf: could not determine who makes the first move\n"),
            std::string::npos);
  EXPECT_NE(run.err.find("c/deep/a/b/c/d/e/f/m.sgf: error while parsing the file\n"),
            std::string::npos);
  EXPECT_TRUE(lastline(run.err).starts_with(
      std::to_string(awkward.size()) +
      " records: " + std::to_string(countword(awkward, "converted")) +
      " converted (0 unchanged), " + std::to_string(countrefused(awkward)) + " refused (" +
      std::to_string(countword(awkward, "boardsize")) + " board size, " +
      std::to_string(countword(awkward, "firstmove")) + " first move, " +
      std::to_string(countword(awkward, "movelist")) +
      " move list), 0 unreadable, 0 not written; "))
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
  const auto first = snapshot(dir / "c");
  const auto stamps = outputstamps(dir / "c");
  ASSERT_EQ(stamps.size(), countword(awkward, "converted"));
  // So that a rewrite would show in the times, too.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto run = tree(dir, {"--report", "r.tsv", "c"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(snapshot(dir / "c"), first);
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
  const auto collection = snapshot(dir / "c");
  fs::create_directory(dir / "out");
  ASSERT_EQ(chown((dir / "out").c_str(), 65534, 65534), 0);
  for (const auto& e : fs::recursive_directory_iterator(dir / "c"))
    if (e.is_directory() && !e.is_symlink())
      fs::permissions(e.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);

  const auto beside = tree(dir, {"c"}, true);
  EXPECT_EQ(beside.status, 1);
  EXPECT_NE(beside.err.find("c/spring open/g1.sgf: could not write c/spring open/g1.csv: "
                            "Permission denied\n"),
            std::string::npos)
      << beside.err;
  EXPECT_TRUE(lastline(beside.err)
                  .starts_with(std::to_string(awkward.size()) + " records: 0 converted (0 " +
                               "unchanged), " + std::to_string(countrefused(awkward)) + " refused"))
      << beside.err;

  const auto run = tree(dir, {"--into", "out", "--report", "out/r.tsv", "c"}, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(snapshot(dir / "c"), collection);
  // out/c holds the folders of c with the outputs sgfnum writes beside the
  // records, and nothing else.
  std::map<std::string, std::string> mirrored;
  for (const auto& [path, bytes] : snapshot(dir / "ref"))
    if (bytes == "<folder>" || path.ends_with(".csv")) mirrored[path] = bytes;
  mirrored.erase("folderlink.sgf");
  EXPECT_EQ(snapshot(dir / "out" / "c"), mirrored);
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
  for (const auto& [path, bytes] : snapshot(dir / "out"))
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
  const auto before = snapshot(dir);
  const auto run = tree(dir, GetParam().args);
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string first = run.err.substr(0, run.err.find('\n'));
  EXPECT_TRUE(first.ends_with(GetParam().reason)) << run.err;
  EXPECT_EQ(snapshot(dir), before);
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
            (reportlines{{"games/a.sgf", "converted\t"}, {"games/sub/b.sgf", "converted\t"}}));
  std::map<std::string, std::string> want{{"games", "<folder>"},
                                          {"games/a.csv", goodcsv},
                                          {"games/sub", "<folder>"},
                                          {"games/sub/b.csv", othercsv}};
  // Without the bind mount, the empty folder view is mirrored like any other.
  if (!bound) want["games/view"] = "<folder>";
  EXPECT_EQ(snapshot(dir / "games" / "out"), want);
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
  EXPECT_TRUE(run.err.starts_with("b/games/x.sgf: could not write out/games/x.csv: File exists\n"))
      << run.err;
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")),
            (std::map<std::string, std::string>{{"a/games/x.sgf", "converted\t"},
                                                {"b/games/x.sgf", "unwritten\tFile exists"}}));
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
  EXPECT_EQ(readfile(dir / "r.tsv"), "path\toutcome\tdetail\nx.sgf\tconverted\t\n");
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
                   "c/b.sgf: boardsize not supported\n"},
        statuscase{"missingpath",
                   [](const fs::path&) {},
                   {"c", "nothere"},
                   false,
                   1,
                   "nothere: No such file or directory\n"},
        statuscase{"unreadablefolder",
                   [](const fs::path& c) {
                     fs::create_directory(c / "locked");
                     writefile(c / "locked" / "z.sgf", good);
                     fs::permissions(c / "locked", fs::perms::owner_all);
                   },
                   {"c"},
                   true,
                   1,
                   "c/locked: Permission denied\n"},
        statuscase{"unreadablerecord",
                   [](const fs::path& c) {
                     writefile(c / "z.sgf", good);
                     fs::permissions(c / "z.sgf", fs::perms::none);
                   },
                   {"c"},
                   true,
                   1,
                   "c/z.sgf: Permission denied\n"},
        statuscase{"unwritableoutput",
                   [](const fs::path& c) { fs::create_directory(c / "a.csv"); },
                   {"c"},
                   false,
                   1,
                   "c/a.sgf: could not write c/a.csv: Is a directory\n"},
        statuscase{"usagejobs",
                   [](const fs::path&) {},
                   {"-j", "0", "c"},
                   false,
                   2,
                   "sgfnum-tree: -j takes a number from 1 to 1024, not '0'\nusage: "},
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
                   "sgfnum-tree: option --into needs a name\nusage: "},
        statuscase{"help", [](const fs::path&) {}, {"--help"}, false, 0, ""},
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
                   [](const fs::path&) {},
                   {"--pack", "/dev/full", "c"},
                   false,
                   1,
                   "sgfnum-tree: /dev/full: No space left on device\n"}),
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
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), (reportlines{{"c/a.sgf", "converted\t"}}));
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
  const std::size_t message = screen.find("c/bad.sgf: boardsize not supported\r\n");
  ASSERT_NE(message, std::string::npos) << screen;
  EXPECT_TRUE(startsaline(message)) << screen;
  const std::size_t summary = screen.find("51 records: 50 converted");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_TRUE(startsaline(summary)) << screen;

  const auto inpipe = tree(dir, {"c"});
  EXPECT_EQ(inpipe.status, 0);
  EXPECT_EQ(inpipe.err.find('\r'), std::string::npos);
  EXPECT_TRUE(inpipe.err.starts_with("c/bad.sgf: boardsize not supported\n51 records: "))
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
  const auto expected = readreport(readfile(dir / "whole.tsv"));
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
  EXPECT_EQ(snapshot(dir / "parts"), snapshot(dir / "whole"));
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
  EXPECT_TRUE(held.err.starts_with("c/only.sgf: Permission denied\n")) << held.err;

  const auto run = tree(dir, {"--shard", empty, "--report", "c/r.tsv", "c"}, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(
      run.err.starts_with("shard " + empty +
                          ": 0 records: 0 converted (0 unchanged), 0 refused (0 board "
                          "size, 0 first move, 0 move list), 0 unreadable, 0 not written; "))
      << run.err;
  EXPECT_EQ(readfile(dir / "c" / "r.tsv"), "path\toutcome\tdetail\n");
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
  EXPECT_NE(run.err.find("\nusage: sgfnum-tree "), std::string::npos) << run.err;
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
                  "sgfnum-tree: --memory takes bytes, or K, M or G of them (512M), not '0'\n"},
        usagecase{"memorysuffix", {"--memory=4KB"}, "sgfnum-tree: --memory takes bytes"},
        usagecase{"memoryoverflow", {"--memory", "99999999999G"}, "sgfnum-tree: --memory takes"},
        usagecase{"memorylower", {"--memory", "4k"}, "sgfnum-tree: --memory takes bytes"},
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
                  "sgfnum-tree: --pack c/sub/../new.SGFS: is read by this run\n"}),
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
  EXPECT_EQ(snapshot(dir / "c"), snapshot(dir / "ref"));
  std::map<std::string, std::string> expected{{"c/refused.sgf", "movelist\t"},
                                              {"c/badsize.sgf", "boardsize\t"},
                                              {"c/blocked.sgf", "unwritten\tIs a directory"}};
  for (int k = 0; k < 12; ++k)
    expected["c/" + std::string(k % 2 == 0 ? "" : "sub/") + numbered(k)] = "converted\t";
  EXPECT_EQ(readreport(readfile(dir / "r.tsv")), expected);
  EXPECT_TRUE(lastline(run.err).starts_with("15 records: 12 converted")) << run.err;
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
  EXPECT_TRUE(summary.ends_with(sig == SIGINT ? "; stopped by SIGINT" : "; stopped by SIGTERM"))
      << summary;
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopped, testing::Values(SIGINT, SIGTERM), [](const auto& row) {
  return row.param == SIGINT ? "sigint" : "sigterm";
});

}  // namespace
