// Outputs that can be trusted, through the built program in scratch folders:
// whatever stands at an output path, whoever runs it, however the run ends,
// an output is absent, the complete earlier bytes or the complete new bytes;
// no link is followed, no record is changed, no record's output replaces
// another's, and a rerun over converted records writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "convert/convertrecord.h"
#include "convert/descriptor.h"
#include "testing/generate.h"
#include "testing/loadmemory.h"
#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

// The two ways an output is written: an unnamed file given its name, or,
// where the file system has no unnamed files, a named temporary file.
enum class way { unnamed, named };

// Takes the way and a command that runs sgfnum last; gives the command with
// O_TMPFILE taken away from sgfnum (and from nothing before it) for the
// named way. The refusals are noted in `note`, which must then exist.
std::vector<std::string> byway(way how, std::vector<std::string> command, const fs::path& note) {
  if (how == way::unnamed) return command;
  // env goes just before sgfnum, after any wrapper.
  std::size_t at = 0;
  while (at < command.size() && fs::path(command[at]).filename() != "sgfnum") ++at;
  // The variables go through env so that the preload reaches sgfnum alone. For example, timeout 20
  // sgfnum x.sgf becomes timeout 20 env LD_PRELOAD=... SGFNUM_TMPFILE_REFUSED=... sgfnum x.sgf.
  // The program must be a word of its own whose file name is exactly sgfnum; otherwise the search
  // runs to the end and env is appended there.
  command.insert(command.begin() + static_cast<std::ptrdiff_t>(at),
                 {"/usr/bin/env", std::string("LD_PRELOAD=") + SGFNUM_NOTMPFILE,
                  "SGFNUM_TMPFILE_REFUSED=" + note.string()});
  return command;
}

// These words become parts of test names, where googletest takes only letters, digits and
// underscores.
const char* wayname(way how) { return how == way::unnamed ? "Unnamed" : "Named"; }
const char* runnername(runner who) { return who == runner::self ? "Self" : "Nobody"; }

// The temporary files a run may leave when it is killed.
const std::regex temporary(R"(\..*\.csv\.[A-Za-z0-9]{6})");

// ---------------------------------------------------------------------------
// What stands at the output path.

struct Standing {
  const char* name;
  // Makes what stands at x.csv (dir is the folder); false when it cannot be
  // made here.
  std::function<bool(const fs::path& dir)> make;
  std::string err;  // "" when the output replaces it
};

// The order in which what stands at the output path is met: written first
// and looked at once the name is found taken (the first output of a folder
// named as an argument), looked at first (once an output was met in that
// folder: here a.csv, already holding a.sgf's bytes), or as directory mode's
// listing shows it (written first where the name is absent, compared at once
// where it is a regular file, else looked at first).
enum class order { writtenfirst, afteranoutput, listed };

const char* ordername(order o) {
  switch (o) {
    case order::writtenfirst: return "WrittenFirst";
    case order::afteranoutput: return "AfterAnOutput";
    case order::listed: return "Listed";
  }
  // Reached only by a value outside the enumeration; it gives the function a result on that path
  // too.
  return "";
}

// The four parts vary independently: what is in the way, who runs the program, when the obstacle
// is met and how the new file is written.
class OutputPath : public testing::TestWithParam<std::tuple<Standing, runner, order, way>> {
 protected:
  scratchfolder dir;
};

// Puts something at x.csv, converts x.sgf and compares the folder with a listing taken just before
// the run. The expected result is the same for each order and way, so a difference between two
// rows that share a standing points at the path taken and not at the obstacle.
TEST_P(OutputPath, IsReplacedWholeAndNothingBehindItIsReached) {
  const auto& [standing, who, when, how] = GetParam();
  // The refusal note goes to a second folder, because a file added to dir would break the
  // comparison of names at the end. That folder is open to all since the program may run as
  // another user and has to create the note itself.
  const scratchfolder notes;
  fs::permissions(notes, fs::perms::all);
  writefile(dir / "x.sgf", good);
  writefile(dir / "target", "keep");
  // A program that opened the FIFO for writing would wait for a reader without end. After 20
  // seconds timeout stops it and gives a status other than 1, so the test fails instead of
  // hanging.
  std::vector<std::string> command{"/usr/bin/timeout", "20", SGFNUM_BIN};
  std::string announced = "processing x.sgf\n";
  // a.csv already holds the right bytes, so a.sgf only makes the program meet an output in this
  // folder before it comes to x.sgf.
  if (when == order::afteranoutput) {
    writefile(dir / "a.sgf", other);
    writefile(dir / "a.csv", othercsv);
    command.push_back("a.sgf");
    announced.insert(0, "processing a.sgf\n");
  }
  // With no record named the program works in directory mode, which is what the listed order
  // needs.
  if (when != order::listed) command.push_back("x.sgf");
  if (!standing.make(dir)) GTEST_SKIP() << "cannot be made here";
  // Ownership is handed over after everything is in place, so that it covers what make has just
  // created as well.
  giveto(who, dir);
  // Taken after make, so the obstacle and whatever it points to belong to the expected names.
  const auto before = names(dir);
  const asrunner as(who);
  const auto run = runcommand(dir, as(byway(how, command, notes / "refused")));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, announced);
  if (when == order::afteranoutput) {
    EXPECT_EQ(readfile(dir / "a.csv"), othercsv);
  }
  EXPECT_EQ(run.err, standing.err);
  EXPECT_EQ(readfile(dir / "x.sgf"), good);
  // Each link row is covered by this check and the one on x.sgf: writing through the link instead
  // of replacing it would change one of these files or add a name.
  EXPECT_EQ(readfile(dir / "target"), "keep");
  if (standing.err.empty()) {
    // Read only once it is a regular file: reading a FIFO would wait for ever.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "x.csv")));
    EXPECT_EQ(readfile(dir / "x.csv"), goodcsv);
  }
  // A set ignores a second insert, so this adds a name only where nothing was at x.csv before.
  auto want = before;
  want.insert("x.csv");
  EXPECT_EQ(names(dir), want) << "a link's target appeared, or a temporary file stayed";
}

bool makesocket(const fs::path& at) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is >= and not > because the path needs a terminating zero, which the zeroed
  // address supplies. A longer scratch path gives false and the row is skipped rather than bound
  // to a cut-off name.
  if (at.native().size() >= sizeof address.sun_path) return false;
  at.native().copy(address.sun_path, at.native().size());
  const descriptor s(socket(AF_UNIX, SOCK_STREAM, 0));
  // The bound name stays in the folder after the socket itself is closed, so it is still there
  // when the program runs.
  return bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// 12 standings, 2 runners, 3 orders and 2 ways make 144 tests. In 11 of the standings the error
// text is empty, which means the output must replace what is there; only a real folder is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPath,
    testing::
        Combine(testing::Values(Standing{"Nothing", [](const fs::path&) { return true; }, ""},
                                Standing{"EarlierFile",
                                         [](const fs::path& d) {
                                           // 500 equal bytes differ from the new output, so the
                                           // file cannot be taken for one that is already up to
                                           // date.
                                           writefile(d / "x.csv", std::string(500, 'x'));
                                           return true;
                                         },
                                         ""},
                                Standing{"LinkToAFile",
                                         [](const fs::path& d) {
                                           // Opening x.csv for writing would follow the link and
                                           // empty target, whose bytes the test compares
                                           // afterwards.
                                           fs::create_symlink("target", d / "x.csv");
                                           return true;
                                         },
                                         ""},
                                Standing{"LinkToIdenticalBytes",
                                         [](const fs::path& d) {
                                           // A comparison made through the link would find the
                                           // right bytes and leave the link standing. The test
                                           // wants a regular file at x.csv, so the link has to be
                                           // replaced even here.
                                           writefile(d / "same", goodcsv);
                                           fs::create_symlink("same", d / "x.csv");
                                           return true;
                                         },
                                         ""},
                                Standing{"LinkToTheRecord",
                                         [](const fs::path& d) {
                                           // Writing through this link would destroy the record
                                           // being converted. Replacing the link leaves x.sgf
                                           // alone, so unlike the cases of RecordAsItsOutput this
                                           // one succeeds.
                                           fs::create_symlink("x.sgf", d / "x.csv");
                                           return true;
                                         },
                                         ""},
                                Standing{"DanglingLink",
                                         [](const fs::path& d) {
                                           // Creating the output through the link would make a
                                           // file called absent, which the comparison of names
                                           // would show.
                                           fs::create_symlink("absent", d / "x.csv");
                                           return true;
                                         },
                                         ""},
                                Standing{"LinkIntoAMissingFolder",
                                         [](const fs::path& d) {
                                           // Here following the link could not even create a file,
                                           // as its folder is missing; the conversion succeeds
                                           // only if the link itself is replaced.
                                           fs::create_symlink("nofolder/absent", d / "x.csv");
                                           return true;
                                         },
                                         ""},
                                Standing{"LinkToAFolder",
                                         [](const fs::path& d) {
                                           fs::create_directory(d / "folder");
                                           // A link to a folder is replaced like any other link,
                                           // while a folder at the same name is an error: the type
                                           // of the entry itself decides, not that of what it
                                           // leads to.
                                           fs::create_symlink("folder", d / "x.csv");
                                           return true;
                                         },
                                         ""},
                                Standing{"Fifo",
                                         [](const fs::path& d) {
                                           // mkfifo gives false through the comparison where the
                                           // file system has no FIFOs, and the row is then
                                           // skipped.
                                           return mkfifo((d / "x.csv").c_str(), 0666) == 0;
                                         },
                                         ""},
                                Standing{"DeviceNode",
                                         [](const fs::path& d) {
                                           // Like the system's full device, made here.
                                           return mknod((d / "x.csv").c_str(), S_IFCHR | 0666,
                                                        makedev(1, 7)) == 0;
                                         },
                                         ""},
                                Standing{"Socket",
                                         [](const fs::path& d) { return makesocket(d / "x.csv"); },
                                         ""},
                                Standing{
                                    "Folder",
                                    [](const fs::path& d) {
                                      fs::create_directory(d / "x.csv");
                                      // With a file inside, the folder could not be taken away by
                                      // a plain removal of an empty one. The expected names
                                      // include x.csv already, so it has to remain.
                                      writefile(d / "x.csv" / "inside", "keep");
                                      return true;
                                    },
                                    "\ncould not write x.csv: Is a directory\n\n"}),
                testing::Values(runner::self, runner::nobody),
                testing::Values(order::writtenfirst, order::afteranoutput, order::listed),
                testing::Values(way::unnamed, way::named)),
    [](const auto& row) {
      // Joins the four parts into a unique name, such as FifoNobodyListedNamed.
      return std::string(std::get<0>(row.param).name) + runnername(std::get<1>(row.param)) +
             ordername(std::get<2>(row.param)) + wayname(std::get<3>(row.param));
    });

// ---------------------------------------------------------------------------
// A record under its output's name is never replaced.

struct Selfish {
  const char* name;
  // The record has to hold the bytes of good, since the test compares the output name with them
  // after the run.
  std::function<void(const fs::path& dir)> make;  // makes the record and its output's name
  const char* argument;
  const char* output;  // the name that holds the record's bytes
};

class RecordAsItsOutput : public testing::TestWithParam<std::tuple<Selfish, runner>> {};

// In each case the output name leads to the very file the record is read from, so writing it would
// lose the record. The run must report File exists and leave names, type, bytes and links as they
// were.
TEST_P(RecordAsItsOutput, IsKeptWithFileExists) {
  const auto& [c, who] = GetParam();
  const scratchfolder dir;
  c.make(dir);
  giveto(who, dir);
  const auto before = names(dir);
  // Counts the names of the file at the output path: 2 for HardLink, 1 in the other cases. Putting
  // a new file at h.csv would leave the bytes of h.sgf intact but drop the count to 1, so the
  // count shows a broken link directly.
  const auto inode = fs::status(dir / c.output).type() == fs::file_type::regular
                         ? fs::hard_link_count(dir / c.output)
                         : 0;
  const asrunner as(who);
  const auto run = runcommand(dir, as({SGFNUM_BIN, c.argument}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, std::string("\ncould not write ") + c.output + ": File exists\n\n");
  EXPECT_EQ(readfile(dir / c.output), good);
  // symlink_status looks at the entry itself, so a link put in place of the record would not pass
  // for a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.output)));
  EXPECT_EQ(fs::hard_link_count(dir / c.output), inode);
  EXPECT_EQ(names(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordAsItsOutput,
    testing::Combine(testing::Values(Selfish{"HardLink",
                                             [](const fs::path& d) {
                                               writefile(d / "h.sgf", good);
                                               // Both names belong to one inode, and neither is a
                                               // link to the other, so only a comparison of file
                                               // identity can tell that the output is the record.
                                               fs::create_hard_link(d / "h.sgf", d / "h.csv");
                                             },
                                             "h.sgf", "h.csv"},
                                     Selfish{"LinkToItsOutput",
                                             [](const fs::path& d) {
                                               writefile(d / "real.csv", good);
                                               // The record is named through real.sgf, whose output
                                               // name is real.csv, the file the link points to.
                                               fs::create_symlink("real.csv", d / "real.sgf");
                                             },
                                             "real.sgf", "real.csv"},
                                     Selfish{"LinkThroughAnotherFolder",
                                             [](const fs::path& d) {
                                               fs::create_directory(d / "sub");
                                               writefile(d / "real.csv", good);
                                               // The link's text differs from real.csv although it
                                               // leads there, so comparing the text with the output
                                               // name would miss that both are one file.
                                               fs::create_symlink("sub/../real.csv",
                                                                  d / "real.sgf");
                                             },
                                             "real.sgf", "real.csv"},
                                     Selfish{
                                         "NamedLikeItsOutput",
                                         [](const fs::path& d) { writefile(d / "g.csv", good); },
                                         "g.csv", "g.csv"}),
                     testing::Values(runner::self, runner::nobody)),
    [](const auto& row) {
      // Gives names such as HardLinkSelf.
      return std::string(std::get<0>(row.param).name) + runnername(std::get<1>(row.param));
    });

// ---------------------------------------------------------------------------
// One output per record of a run: the first claim wins, a rerun agrees.

class Claims : public testing::Test {
 protected:
  scratchfolder dir;
};

// g.sgf and g.SGF are different files with the one output name g.csv. The second round starts with
// the first record's output in place and must still refuse the other record, so the two do not
// take turns from run to run.
TEST_F(Claims, TwoRecordsWithOneOutputNameInDirectoryMode) {
  writefile(dir / "g.sgf", good);
  writefile(dir / "g.SGF", other);
  for (int round = 0; round < 2; ++round) {
    const auto run = runtool(dir, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\ncould not write g.csv: File exists\n\n");
    // The listing's order decides which is first, the same in both runs.
    const bool lowerfirst = run.out.find("g.sgf") < run.out.find("g.SGF");
    EXPECT_EQ(readfile(dir / "g.csv"), lowerfirst ? goodcsv : othercsv) << "round " << round;
    EXPECT_EQ(names(dir), (std::set<std::string>{"g.sgf", "g.SGF", "g.csv"}));
  }
}

// Arguments are taken in the order given, so here the winner is known beforehand: game claims
// game.csv, and game.sgf is refused in both rounds. In the second round game.csv already holds the
// right bytes, and the claim has to count all the same.
TEST_F(Claims, TwoRecordsWithOneOutputNameAsArguments) {
  writefile(dir / "game", good);
  writefile(dir / "game.sgf", other);
  for (int round = 0; round < 2; ++round) {
    const auto run = runtool(dir, {"game", "game.sgf"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "processing game\nprocessing game.sgf\n");
    EXPECT_EQ(run.err, "\ncould not write game.csv: File exists\n\n") << "round " << round;
    EXPECT_EQ(readfile(dir / "game.csv"), goodcsv);
  }
}

TEST_F(Claims, OneRecordNamedManyWaysIsOneRecord) {
  fs::create_directory(dir / "d");
  writefile(dir / "d" / "g.sgf", good);
  fs::create_hard_link(dir / "d" / "g.sgf", dir / "d" / "g");
  // Relative, absolute and repeated spellings lead to one file, and g is a hard link to it. All
  // six arguments lead to the same g.csv, so treating a spelling as a separate record would give a
  // File exists message on standard error.
  const auto run = runtool(
      dir / "d", {"g.sgf", "./g.sgf", (dir / "d" / "g.sgf").string(), "../d/g.sgf", "g", "g.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readfile(dir / "d" / "g.csv"), goodcsv);
  EXPECT_EQ(names(dir / "d"), (std::set<std::string>{"g.sgf", "g", "g.csv"}));
}

TEST_F(Claims, AnEarlierOutputOfAnotherRecordStaysWhateverItsBytes) {
  // game.csv was written by another run for another record: this run's
  // first record replaces it, the second is refused.
  writefile(dir / "game", good);
  writefile(dir / "game.sgf", other);
  writefile(dir / "game.csv", othercsv);
  const auto run = runtool(dir, {"game", "game.sgf"});
  EXPECT_EQ(run.err, "\ncould not write game.csv: File exists\n\n");
  EXPECT_EQ(readfile(dir / "game.csv"), goodcsv);
}

// ---------------------------------------------------------------------------
// A rerun over converted records only reads.

struct filetimes {
  // The three values together show different changes: a replacement gives a new inode, writing in
  // place moves the modified time, and a change of mode or owner moves only the changed time.
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const filetimes& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

filetimes timesof(const fs::path& path) {
  // lstat describes a link itself and not its target. A path that is missing gives all zeros,
  // which do not match the inode of an existing file.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mtim, info.st_ctim};
}

class Rerun : public testing::TestWithParam<runner> {};

// The first run converts four records. Two reruns, by listing and by arguments, must then leave
// every entry and the folder itself as they were. At the end two outputs are altered, and only
// those two may be replaced.
TEST_P(Rerun, LeavesUnchangedOutputsAndTheFolderUntouched) {
  const scratchfolder dir;
  writefile(dir / "a.sgf", good);
  writefile(dir / "b.sgf", other);
  writefile(dir / "c.sgf", good);
  writefile(dir / "d.sgf", other);
  giveto(GetParam(), dir);
  const asrunner as(GetParam());
  ASSERT_EQ(runcommand(dir, as({SGFNUM_BIN})).status, 1);
  const auto all = names(dir);
  std::map<std::string, filetimes> before;
  for (const auto& name : all) before[name] = timesof(dir / name);
  // The folder's own times change when an entry is created, renamed or removed. They therefore
  // show a temporary file that came and went, which a later listing cannot.
  const auto folder = timesof(dir);
  // Times are kept to the clock's tick: wait out a few.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Runs the program as the same user as the first run; any message on standard error fails the
  // test, as nothing here should be refused.
  const auto rerun = [&](std::vector<std::string> args) {
    args.insert(args.begin(), SGFNUM_BIN);
    const auto run = runcommand(dir, as(args));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
  };
  rerun({});
  rerun({"a.sgf", "b.sgf", "c.sgf", "d.sgf"});
  for (const auto& name : all) EXPECT_TRUE(timesof(dir / name) == before[name]) << name;
  EXPECT_TRUE(timesof(dir) == folder) << "the folder was written";

  // Earlier outputs that differ: the same size with other bytes, a shorter one.
  std::string samesize = goodcsv;
  // Only the last byte changes, so comparing sizes is not enough and the comparison has to reach
  // the end of the file.
  samesize.back() = '1';
  writefile(dir / "c.csv", samesize);
  // One byte shorter than the right output, which makes the size alone tell them apart.
  writefile(dir / "d.csv", othercsv.substr(1));
  // The test wrote these two files itself, so they are given to the runner again before the next
  // run.
  giveto(GetParam(), dir / "c.csv");
  giveto(GetParam(), dir / "d.csv");
  // The records of c.csv and d.csv are taken afresh, so the check below compares with the altered
  // files and not with the outputs of the first run.
  for (const char* name : {"c.csv", "d.csv"}) before[name] = timesof(dir / name);
  rerun({});
  EXPECT_EQ(readfile(dir / "a.csv"), goodcsv);
  EXPECT_EQ(readfile(dir / "b.csv"), othercsv);
  EXPECT_EQ(readfile(dir / "c.csv"), goodcsv);
  EXPECT_EQ(readfile(dir / "d.csv"), othercsv);
  // a.csv and b.csv still have the times of the first run, so replacing two outputs did not touch
  // the other two.
  for (const char* name : {"a.csv", "b.csv"}) EXPECT_TRUE(timesof(dir / name) == before[name]);
  for (const char* name : {"c.csv", "d.csv"})
    EXPECT_NE(timesof(dir / name).inode, before[name].inode) << name << " was not replaced";
  EXPECT_EQ(names(dir), all);
}

INSTANTIATE_TEST_SUITE_P(Runners, Rerun, testing::Values(runner::self, runner::nobody),
                         [](const auto& row) { return std::string(runnername(row.param)); });

// ---------------------------------------------------------------------------
// The output's mode: 0666 less the umask, whichever way it was written.

class OutputMode : public testing::TestWithParam<std::tuple<mode_t, way, runner>> {};

// The expected mode is 0666 with the bits of the umask cleared: 022 gives 0644, 027 gives 0640,
// 077 gives 0600 and 0 leaves 0666. One output is new and the other replaces an earlier file, and
// both must agree.
TEST_P(OutputMode, IsTheUmaskLessOfAllReadAndWrite) {
  const auto& [mask, how, who] = GetParam();
  const scratchfolder dir;
  const scratchfolder notes;
  fs::permissions(notes, fs::perms::all);
  writefile(dir / "fresh.sgf", good);
  writefile(dir / "old.sgf", other);
  // An earlier output with another mode: replacing gives a new file.
  writefile(dir / "old.csv", "earlier");
  // The earlier file has 0600. Under the umasks other than 077 the expected mode differs from it,
  // so a mode carried over from the old file would show.
  fs::permissions(dir / "old.csv", fs::perms::owner_read | fs::perms::owner_write);
  giveto(who, dir);
  const asrunner as(who);
  char line[32];
  // The umask is set in the shell that starts the program, so the test process keeps its own.
  // Three octal digits turn 0 into umask 000.
  std::snprintf(line, sizeof line, "umask %03o", static_cast<unsigned>(mask));
  const auto run = runcommand(
      dir,
      as(byway(how, aftershell(line, {SGFNUM_BIN, "fresh.sgf", "old.sgf"}), notes / "refused")));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readfile(dir / "fresh.csv"), goodcsv);
  EXPECT_EQ(readfile(dir / "old.csv"), othercsv);
  for (const char* name : {"fresh.csv", "old.csv"}) {
    struct stat info {};
    ASSERT_EQ(stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << name;
    // User 65534 is expected only when root started the test and handed the run to nobody;
    // otherwise the outputs belong to the user running the test.
    EXPECT_EQ(info.st_uid, who == runner::nobody && geteuid() == 0 ? 65534u : geteuid()) << name;
  }
  // The note exists exactly when the preload turned an unnamed file down. Without this check the
  // named rows could pass although the program had used unnamed files.
  EXPECT_EQ(fs::exists(notes / "refused"), how == way::named) << "the way taken";
  EXPECT_EQ(names(dir), (std::set<std::string>{"fresh.sgf", "old.sgf", "fresh.csv", "old.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputMode,
                         testing::Combine(testing::Values(mode_t{022}, mode_t{027}, mode_t{077},
                                                          mode_t{0}),
                                          testing::Values(way::unnamed, way::named),
                                          testing::Values(runner::self, runner::nobody)),
                         [](const auto& row) {
                           // Gives names such as Umask022NamedNobody.
                           char mask[8];
                           std::snprintf(mask, sizeof mask, "%03o",
                                         static_cast<unsigned>(std::get<0>(row.param)));
                           return std::string("Umask") + mask + wayname(std::get<1>(row.param)) +
                                  runnername(std::get<2>(row.param));
                         });

// ---------------------------------------------------------------------------
// Failed writes: a file-size limit, a full file system.

std::string bigrecord() {
  std::string big = "(;SZ[19]";
  // The colours alternate because a record that repeats one is refused before any output is
  // written. Each move becomes four digits and CRLF, so 400 moves give 2400 bytes of output.
  for (int k = 0; k < 400; ++k) big += k % 2 == 0 ? ";B[aa]" : ";W[bb]";
  return big + ")";
}

class SizeLimit : public testing::TestWithParam<std::tuple<bool, way, runner>> {};

TEST_P(SizeLimit, IsAnOrdinaryWriteFailure) {
  const auto& [earlier, how, who] = GetParam();
  const scratchfolder dir;
  const scratchfolder notes;
  fs::permissions(notes, fs::perms::all);
  // 512 bytes: the big output fails part way, the small one still fits.
  writefile(dir / "big.sgf", bigrecord());
  writefile(dir / "small.sgf", good);
  if (earlier) writefile(dir / "big.csv", "earlier");
  giveto(who, dir);
  const auto before = names(dir);
  const asrunner as(who);
  const auto run =
      runcommand(dir, as(byway(how, aftershell("ulimit -f 1", {SGFNUM_BIN, "big.sgf", "small.sgf"}),
                               notes / "refused")));
  EXPECT_EQ(run.status, 1) << "ended by SIGXFSZ?";
  EXPECT_EQ(run.out, "processing big.sgf\nprocessing small.sgf\n");
  EXPECT_EQ(run.err, "\ncould not write big.csv: File too large\n\n");
  if (earlier) {
    EXPECT_EQ(readfile(dir / "big.csv"), "earlier");
  }
  EXPECT_EQ(readfile(dir / "small.csv"), goodcsv);
  // Only small.csv may be new. A fresh big.csv, whole or cut short, or a temporary file left by
  // the failed write would be one name too many.
  auto want = before;
  want.insert("small.csv");
  EXPECT_EQ(names(dir), want);
}

INSTANTIATE_TEST_SUITE_P(Cases, SizeLimit,
                         testing::Combine(testing::Bool(),
                                          testing::Values(way::unnamed, way::named),
                                          testing::Values(runner::self, runner::nobody)),
                         [](const auto& row) {
                           // Gives names such as EarlierNamedSelf.
                           return std::string(std::get<0>(row.param) ? "Earlier" : "Fresh") +
                                  wayname(std::get<1>(row.param)) +
                                  runnername(std::get<2>(row.param));
                         });

// A record named twice whose write fails: the second naming is no success.
struct failedclaim {
  const char* name;
  std::vector<std::string> command;  // run in the folder holding big.sgf
  std::string err;                   // standard error, "" when only its lines are checked
  std::vector<std::string> lines;    // lines standard error must hold, in order
  std::string report;                // r.tsv afterwards, "" for none
};

class FailedClaim : public testing::TestWithParam<failedclaim> {};

// Two spellings of one record are given while the write cannot succeed. Once the first attempt has
// failed, the second naming must report the failure too, instead of being passed over as a record
// already dealt with.
TEST_P(FailedClaim, IsSaidAgainAndNeverTakenForDone) {
  const scratchfolder dir;
  writefile(dir / "big.sgf", bigrecord());
  const auto run = runcommand(dir, aftershell("ulimit -f 1", GetParam().command));
  EXPECT_EQ(run.status, 1) << run.err;
  if (!GetParam().err.empty()) {
    EXPECT_EQ(run.err, GetParam().err);
  }
  // The search goes on behind each line found, so a line listed twice has to occur twice.
  std::size_t at = 0;
  for (const std::string& line : GetParam().lines) {
    at = run.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << run.err;
    at += line.size();
  }
  if (!GetParam().report.empty()) {
    // The report holds a header and one row per naming. The second comparison cuts the expected
    // rows after the first line break and puts the halves together the other way round. At 27 + 34
    // + 36 = 97 bytes the report itself stays below the file-size limit of 512.
    const std::string report = readfile(dir / "r.tsv");
    // In either order: with several workers both namings may be taken at once.
    EXPECT_TRUE(report == "path\toutcome\tdetail\toutput\n" + GetParam().report ||
                report == "path\toutcome\tdetail\toutput\n" +
                              GetParam().report.substr(GetParam().report.find('\n') + 1) +
                              GetParam().report.substr(0, GetParam().report.find('\n') + 1))
        << report;
  }
  // No big.csv is expected here in any row, only the record and, where one was asked for, the
  // report.
  std::set<std::string> want{"big.sgf"};
  if (!GetParam().report.empty()) want.insert("r.tsv");
  EXPECT_EQ(names(dir), want);
}

// The last column is empty in both rows, as there is no output to name. The path column keeps each
// argument as it was spelled.
const std::string failedtwice =
    "big.sgf\tunwritten\tFile too large\t\n./big.sgf\tunwritten\tFile too large\t\n";

// sgfnum names the output after each spelling, big.csv and then ./big.csv. The tree rows look for
// big.csv: File too large twice, which is also the tail of a line about ./big.csv, so they hold in
// whichever order the workers finish. A failed write counts as neither converted nor refused in
// the summary.
INSTANTIATE_TEST_SUITE_P(
    Programs, FailedClaim,
    testing::Values(
        failedclaim{"sgfnum",
                    {SGFNUM_BIN, "big.sgf", "./big.sgf"},
                    "\ncould not write big.csv: File too large\n\n"
                    "\ncould not write ./big.csv: File too large\n\n",
                    {},
                    ""},
        failedclaim{"treeonethread",
                    {SGFNUM_TREE_BIN, "-j", "1", "--report", "r.tsv", "big.sgf", "./big.sgf"},
                    "",
                    {"big.csv: File too large\n", "big.csv: File too large\n",
                     "2 records: 0 converted (0 unchanged), 0 refused"},
                    failedtwice},
        failedclaim{"treemanythreads",
                    {SGFNUM_TREE_BIN, "-j", "8", "--report", "r.tsv", "big.sgf", "./big.sgf"},
                    "",
                    {"big.csv: File too large\n", "big.csv: File too large\n",
                     "2 records: 0 converted (0 unchanged), 0 refused"},
                    failedtwice}),
    casename);

// A small tmpfs mounted in a scratch folder, unmounted when the holder goes.
class smallfilesystem {
 public:
  // Mounting needs privileges a test run may lack. A failure is only kept in mounted, and the
  // tests read that and skip, since a constructor cannot skip them.
  explicit smallfilesystem(const fs::path& at) : where(at) {
    fs::create_directory(where);
    mounted = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=256k,mode=0777") == 0;
  }
  ~smallfilesystem() {
    // MNT_DETACH takes the mount out of the folder tree at once, even if something in it is still
    // in use. The holder is declared after the scratch folder in the tests, so it goes first and
    // the mount is gone when that folder is cleaned up.
    if (mounted) umount2(where.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same place a second time.
  smallfilesystem(const smallfilesystem&) = delete;
  smallfilesystem& operator=(const smallfilesystem&) = delete;
  // Takes nothing; makes the mounted file system read-only. Gives whether it could.
  bool makereadonly() const {
    return mount("tmpfs", where.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool mounted = false;

 private:
  fs::path where;
};

class FullFileSystem : public testing::TestWithParam<std::tuple<bool, way>> {};

// The record and any earlier output are written first and the rest of the space is used up
// afterwards, so only the new output lacks room. Its failure must leave the earlier bytes and the
// list of names as they were.
TEST_P(FullFileSystem, KeepsTheEarlierOutputAndLeavesNothing) {
  const auto& [earlier, how] = GetParam();
  const scratchfolder dir;
  const smallfilesystem small(dir / "small");
  if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path at = dir / "small";
  writefile(at / "big.sgf", bigrecord());
  if (earlier) writefile(at / "big.csv", "earlier");
  // Fill what is left.
  {
    // Writes blocks until one fails. A block that fits only in part gives a positive count and the
    // loop goes on, so it ends when not even one more byte can be stored.
    const descriptor filler(open((at / "filler").c_str(), O_WRONLY | O_CREAT, 0600));
    const std::string block(4096, 'f');
    while (write(filler.get(), block.data(), block.size()) > 0) {
    }
  }
  const auto before = names(at);
  // The note goes to the outer folder: the full file system has no room for it, and it would
  // appear among the names compared below.
  const auto run = runcommand(at, byway(how, {SGFNUM_BIN, "big.sgf"}, dir / "refused"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\ncould not write big.csv: No space left on device\n\n");
  if (earlier) {
    EXPECT_EQ(readfile(at / "big.csv"), "earlier");
  }
  EXPECT_EQ(names(at), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullFileSystem,
                         testing::Combine(testing::Bool(),
                                          testing::Values(way::unnamed, way::named)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param) ? "Earlier" : "Fresh") +
                                  wayname(std::get<1>(row.param));
                         });

// Takes a folder; fills what is left of its file system.
void fill(const fs::path& at) {
  const descriptor filler(open((at / "filler").c_str(), O_WRONLY | O_CREAT, 0600));
  const std::string block(4096, 'f');
  // A short write still counts as progress; the loop stops only when nothing more is taken.
  while (write(filler.get(), block.data(), block.size()) > 0) {
  }
}

// A folder where nothing can be written, whose outputs already hold their
// bytes: each is unchanged, whether it was written first or looked at first;
// only a record whose output is missing fails, for the folder's reason.
struct unwritable {
  const char* name;
  // Makes the folder at (in a small tmpfs) unwritable, the records and
  // same.csv in it; gives the reason, or "" when that cannot be done here.
  std::function<std::string(const fs::path& at, const smallfilesystem& small)> make;
  runner who;
};

class Unwritable : public testing::TestWithParam<std::tuple<unwritable, way>> {};

// Writes the records and the one finished output while the folder still allows it, then makes it
// unwritable. same.sgf needs no write and must pass in silence, while new.sgf needs a file and
// must fail with the reason that make gave.
TEST_P(Unwritable, AnOutputThatHoldsTheBytesIsUnchanged) {
  const auto& [c, how] = GetParam();
  const scratchfolder dir;
  const smallfilesystem small(dir / "small");
  if (!small.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path at = dir / "small";
  writefile(at / "same.sgf", good);
  writefile(at / "same.csv", goodcsv);
  writefile(at / "new.sgf", other);
  // An empty reason means that the state could not be set up here. Any other reason is the
  // system's error text, used below to build the whole expected message.
  const std::string reason = c.make(at, small);
  if (reason.empty()) GTEST_SKIP() << "cannot be made here";
  const auto before = names(at);
  const ino_t inode = fs::exists(at / "same.csv") ? timesof(at / "same.csv").inode : 0;
  const asrunner as(c.who);
  const std::string failed = "\ncould not write new.csv: " + reason + "\n\n";
  // The order matters: with same.sgf first the program has not yet met a failure, and with new.sgf
  // first it has. The empty list runs directory mode, where the listing shows same.csv beforehand.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"same.sgf", "new.sgf"}, {"new.sgf", "same.sgf"}, {}}) {
    std::vector<std::string> command{SGFNUM_BIN};
    command.insert(command.end(), args.begin(), args.end());
    const auto run = runcommand(at, as(byway(how, command, dir / "refused")));
    EXPECT_EQ(run.status, 1);
    // The comparison is exact, so a complaint about same.csv in any of the three runs would fail
    // it.
    EXPECT_EQ(run.err, failed) << args.size() << " arguments";
    EXPECT_NE(run.out.find("processing same.sgf\n"), std::string::npos);
  }
  EXPECT_EQ(readfile(at / "same.csv"), goodcsv);
  // The same inode shows that same.csv was left in place and not replaced by a file with equal
  // bytes.
  EXPECT_EQ(timesof(at / "same.csv").inode, inode);
  EXPECT_EQ(names(at), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unwritable,
    testing::Combine(testing::Values(unwritable{"ReadOnlyFolder",
                                                [](const fs::path& at, const smallfilesystem&) {
                                                  // Not even root writes there once it is nobody's.
                                                  giveto(runner::nobody, at);
                                                  // Owner and others may list and enter but not write,
                                                  // and nobody, who runs the program here, owns the
                                                  // folder, so creating a file there is denied.
                                                  fs::permissions(at, fs::perms::owner_read |
                                                                          fs::perms::owner_exec |
                                                                          fs::perms::others_read |
                                                                          fs::perms::others_exec);
                                                  return std::string("Permission denied");
                                                },
                                                runner::nobody},
                                     unwritable{"ReadOnlyFileSystem",
                                                [](const fs::path&, const smallfilesystem& small) {
                                                  // A refused remount gives the empty reason, and the
                                                  // test is then skipped.
                                                  return std::string(small.makereadonly()
                                                                         ? "Read-only file system"
                                                                         : "");
                                                },
                                                runner::self},
                                     unwritable{"FullFileSystem",
                                                [](const fs::path& at, const smallfilesystem&) {
                                                  // Runs after the records are in place, so they keep
                                                  // their bytes and only new files find no room.
                                                  fill(at);
                                                  return std::string("No space left on device");
                                                },
                                                runner::self}),
                     testing::Values(way::unnamed, way::named)),
    [](const auto& row) {
      return std::string(std::get<0>(row.param).name) + wayname(std::get<1>(row.param));
    });

// ---------------------------------------------------------------------------
// The output's mode and ACL: what fopen gives a new file there, whichever way
// it was written, under a umask or a folder's default ACL.

// Takes a path; gives its ACL as getfacl prints it, without the header.
std::string aclof(const fs::path& path) {
  return runcommand(path.parent_path(), {"/usr/bin/getfacl", "--omit-header", "-p", path}).out;
}

class LikeFopen : public testing::TestWithParam<std::tuple<mode_t, bool, way>> {};

// Instead of computing the expected mode, makes a file with fopen in the same folder under the
// same umask and compares the outputs with it. This also covers a default ACL, where the folder's
// entries take the place of the umask.
TEST_P(LikeFopen, GivesTheModeAndAclOfAFileFopenMakes) {
  const auto& [mask, acl, how] = GetParam();
  const scratchfolder dir;
  const scratchfolder notes;
  fs::permissions(notes, fs::perms::all);
  if (acl) {
    if (!fs::exists("/usr/bin/setfacl")) GTEST_SKIP() << "no setfacl (Debian's acl)";
    // The -d entries are the folder's defaults, which files created in it afterwards inherit. The
    // extra entry for nobody is one that mode bits alone cannot express, so the ACLs have to be
    // compared as well.
    const auto set = runcommand(
        dir, {"/usr/bin/setfacl", "-d", "-m", "u::rwx,g::rwx,o::rx,u:nobody:rwx", dir.path()});
    if (set.status != 0) GTEST_SKIP() << "no ACLs here: " << set.err;
  }
  writefile(dir / "fresh.sgf", good);
  writefile(dir / "old.sgf", other);
  writefile(dir / "old.csv", "earlier");
  fs::permissions(dir / "old.csv", fs::perms::owner_read | fs::perms::owner_write);
  // What fopen gives, under the same umask in the same folder.
  const mode_t saved = umask(mask);
  std::FILE* made = std::fopen((dir / "fopen.txt").c_str(), "w");
  umask(saved);
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(std::fclose(made), 0);
  char line[32];
  std::snprintf(line, sizeof line, "umask %03o", static_cast<unsigned>(mask));
  // The first round names the records and the second lets the program list the folder. fresh.csv
  // is removed at the start of each, so one output is always created and the other replaced.
  for (const bool listed : {false, true}) {
    fs::remove(dir / "fresh.csv");
    std::vector<std::string> command{SGFNUM_BIN};
    if (!listed) command.insert(command.end(), {"fresh.sgf", "old.sgf"});
    const auto run = runcommand(dir, byway(how, aftershell(line, command), notes / "refused"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readfile(dir / "fresh.csv"), goodcsv);
    EXPECT_EQ(readfile(dir / "old.csv"), othercsv);
    for (const char* name : {"fresh.csv", "old.csv"}) {
      EXPECT_EQ(fs::status(dir / name).permissions(), fs::status(dir / "fopen.txt").permissions())
          << name << (listed ? " in directory mode" : " in argument mode");
      if (acl) {
        EXPECT_EQ(aclof(dir / name), aclof(dir / "fopen.txt")) << name;
      }
    }
    // The next round replaces old.csv again.
    writefile(dir / "old.csv", "earlier");
  }
  EXPECT_EQ(fs::exists(notes / "refused"), how == way::named) << "the way taken";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LikeFopen,
    testing::Combine(testing::Values(mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}),
                     testing::Bool(), testing::Values(way::unnamed, way::named)),
    [](const auto& row) {
      // Gives names such as Umask027DefaultAclNamed.
      char mask[8];
      std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(std::get<0>(row.param)));
      return std::string("Umask") + mask + (std::get<1>(row.param) ? "DefaultAcl" : "") +
             wayname(std::get<2>(row.param));
    });

// ---------------------------------------------------------------------------
// Runs killed at random instants.

class KilledRun : public testing::TestWithParam<way> {};

// Converts 160 records in one run, kills later runs after random delays and then checks each
// output against the only contents it may have. A first run left to finish gives the time span
// from which the delays are drawn.
TEST_P(KilledRun, LeavesEveryOutputNewEarlierOrAbsentAndOneTemporaryAtMost) {
  const scratchfolder dir;
  const scratchfolder notes;
  // The two contents an output may have after a kill; anything else counts as damage.
  struct record {
    std::string newbytes;
    std::string earlier;  // an earlier output, used in some rounds
  };
  std::map<std::string, record> records;  // by output name
  std::vector<std::string> command{SGFNUM_BIN};
  // The records with k of 0, 40, 80 and 120 get a million moves; the rest have 100 + k moves, as k
  // stays below 300.
  for (int k = 0; k < 160; ++k) {
    const std::string name = std::string("g").append(std::to_string(k));
    // A few records with outputs of megabytes, so that kills land in writes.
    const int moves = k % 40 == 0 ? 1000000 : 100 + k % 300;
    const std::string bytes = typicalgame(static_cast<unsigned>(k), moves);
    writefile(dir / (name + ".sgf"), bytes);
    // The earlier output comes from another seed and about half the moves, for instance 51 instead
    // of 101 for k = 1. Old and new therefore differ in length as well, and a mixture of them
    // matches neither.
    records[name + ".csv"] = {
        expectedcsv(bytes),
        expectedcsv(typicalgame(static_cast<unsigned>(k) + 1000, moves / 2 + 1))};
    command.push_back(name + ".sgf");
  }
  command = byway(GetParam(), command, notes / "refused");
  std::vector<char*> argv;
  // These pointers lead into the strings of command, which must not be changed from here on.
  // posix_spawn needs the null pointer at the end.
  for (auto& w : command) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts in the scratch folder, because the records are named without a path.
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());

  // Takes a delay (or none: wait for the end); runs the batch and kills it
  // after the delay. Gives how long the run lasted.
  const auto runfor = [&](std::chrono::microseconds delay, bool kill9) {
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    if (kill9) {
      std::this_thread::sleep_for(delay);
      // The child stays known to the system until waitpid collects it, so the signal cannot reach
      // another process even if the run has already ended.
      kill(child, SIGKILL);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  // Lets one run finish; its duration is the upper bound for the delays.
  const auto whole = runfor({}, false);

  // The fixed seed repeats the same choices of earlier outputs, though the moment at which a kill
  // lands still depends on the machine.
  std::mt19937 random(20261223);
  for (int round = 0; round < 16; ++round) {
    // Half the outputs have earlier bytes, the other half are absent.
    std::map<std::string, bool> hadearlier;
    for (const auto& [name, r] : records) {
      hadearlier[name] = random() % 2 == 0;
      if (hadearlier[name])
        writefile(dir / name, r.earlier);
      else
        fs::remove(dir / name);
    }
    // The + 1 lets the delay reach the whole duration and keeps the divisor above zero.
    const auto delay =
        std::chrono::microseconds(random() % static_cast<unsigned long>(whole.count() + 1));
    runfor(delay, true);
    int temporaries = 0;
    for (const auto& name : names(dir)) {
      if (name.ends_with(".sgf")) continue;
      const auto found = records.find(name);
      // A name that is no record's output can only be a temporary file. It is counted and removed,
      // so that the next round starts without it.
      if (found == records.end()) {
        EXPECT_TRUE(std::regex_match(name, temporary)) << name << " left in the folder";
        ++temporaries;
        fs::remove(dir / name);
        continue;
      }
      const std::string got = readfile(dir / name);
      const bool isnew = got == found->second.newbytes;
      // Earlier bytes count only if they were put there in this round; otherwise the output should
      // have been absent or new.
      const bool isearlier = hadearlier[name] && got == found->second.earlier;
      EXPECT_TRUE(isnew || isearlier) << name << " is damaged after " << delay.count() << " us";
    }
    // An output that had earlier bytes must still exist: there may be no moment at which the old
    // file is gone and the new one not yet in place.
    for (const auto& [name, had] : hadearlier)
      if (had) {
        EXPECT_TRUE(fs::exists(dir / name)) << name << " vanished";
      }
    // One kill can interrupt the writing of one output, so a second temporary file would mean that
    // an earlier one had been left behind.
    EXPECT_LE(temporaries, 1) << "after " << delay.count() << " us";
  }
  posix_spawn_file_actions_destroy(&actions);
  if (GetParam() == way::named) {
    EXPECT_TRUE(fs::exists(notes / "refused"));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, KilledRun, testing::Values(way::unnamed, way::named),
                         [](const auto& row) { return std::string(wayname(row.param)); });

// ---------------------------------------------------------------------------
// A reader of an output that is being rewritten.

class Reader : public testing::TestWithParam<way> {};

// One thread reads r.csv over and over while the program replaces it 30 times with one of two
// outputs. Each read has to give one of them whole.
TEST_P(Reader, SeesOnlyOneContentOrTheOther) {
  const scratchfolder dir;
  const scratchfolder notes;
  const std::string one = typicalgame(1, 60000);
  const std::string two = typicalgame(2, 50000);
  const std::string csvone = expectedcsv(one);
  const std::string csvtwo = expectedcsv(two);
  writefile(dir / "r.sgf", one);
  // r.csv has to exist before the reader starts, because a read of a missing file would count as
  // bad.
  ASSERT_EQ(runtool(dir, {"r.sgf"}).status, 1);

  // The flag is atomic because both threads use it. The plain counters belong to the reader alone
  // until join, after which the test reads them.
  std::atomic<bool> done = false;
  int seenone = 0, seentwo = 0, bad = 0;
  std::thread reader([&] {
    while (!done) {
      const std::string got = readfile(dir / "r.csv");
      if (got == csvone)
        ++seenone;
      else if (got == csvtwo)
        ++seentwo;
      else
        ++bad;
    }
  });
  for (int k = 0; k < 30; ++k) {
    // The record alternates between the two games, beginning with the second, so each run finds an
    // output that differs from the one it has to write. The reader does not open r.sgf, so
    // rewriting the record in place cannot disturb it.
    writefile(dir / "r.sgf", k % 2 == 0 ? two : one);
    runcommand(dir, byway(GetParam(), {SGFNUM_BIN, "r.sgf"}, notes / "refused"));
  }
  // The flag is set before join, as the reader's loop ends only when it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "reads that saw neither content";
  // Both contents must have been seen; otherwise zero bad reads would say nothing about a change
  // taking place under the reader.
  EXPECT_GT(seenone, 0);
  EXPECT_GT(seentwo, 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, Reader, testing::Values(way::unnamed, way::named),
                         [](const auto& row) { return std::string(wayname(row.param)); });

}  // namespace
