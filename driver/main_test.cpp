// The built program, run in scratch folders: file selection, messages and
// their streams, exit status, and the output files byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testing/records.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own: googletest builds a new fixture object per test, so no file
// carries over from one to the next.
class Run : public testing::Test {
 protected:
  // The member hides the free function of the same name, so the call needs the leading ::.
  std::set<std::string> names() const { return ::names(dir); }

  scratchfolder dir;
};

TEST_F(Run, DirectoryModeConvertsRecordNamesOnly) {
  writefile(dir / "a.sgf", good);
  writefile(dir / "B.SGF", other);
  writefile(dir / "c.sgf.bak", good);
  writefile(dir / "d.txt", good);
  writefile(dir / ".sgf", good);
  fs::create_directory(dir / "x.sgf");
  const auto run = runtool(dir, {});
  EXPECT_EQ(run.status, 1);
  // Listing order is the file system's: compare the announcements as a set.
  std::multiset<std::string> announced;
  // Cuts the output at each line break; text after the last one would be left out. A multiset
  // keeps duplicates, so a record announced twice would fail the comparison.
  for (std::size_t at = 0, next; (next = run.out.find('\n', at)) != std::string::npos;
       at = next + 1)
    announced.insert(run.out.substr(at, next - at));
  EXPECT_EQ(announced, (std::multiset<std::string>{"processing a.sgf", "processing B.SGF",
                                                   "processing .sgf", "processing x.sgf"}));
  // The folder reads as empty: no size.
  EXPECT_EQ(run.err, "\nboardsize not supported\n\n");
  // The name .sgf counts as all stem, so its output is .sgf.csv rather than .csv; x.sgf was
  // refused and has no output.
  EXPECT_EQ(names(), (std::set<std::string>{"a.sgf", "B.SGF", "c.sgf.bak", "d.txt", ".sgf", "x.sgf",
                                            "a.csv", "B.csv", ".sgf.csv"}));
  EXPECT_EQ(readfile(dir / "a.csv"), goodcsv);
  EXPECT_EQ(readfile(dir / "B.csv"), othercsv);
  EXPECT_EQ(readfile(dir / ".sgf.csv"), goodcsv);
}

TEST_F(Run, MissingFileIsReportedAndTheRunGoesOn) {
  writefile(dir / "a.sgf", good);
  writefile(dir / "b.sgf", other);
  const auto run = runtool(dir, {"a.sgf", "missing.sgf", "b.sgf"});
  EXPECT_EQ(run.status, 1);
  // The not-found message goes to standard output and has no line break, so the next announcement
  // follows it on the same line.
  EXPECT_EQ(run.out, "processing a.sgf\nprocessing missing.sgf\nfile not foundprocessing b.sgf\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readfile(dir / "a.csv"), goodcsv);
  EXPECT_EQ(readfile(dir / "b.csv"), othercsv);
  EXPECT_FALSE(fs::exists(dir / "missing.csv"));
}

TEST_F(Run, ArgumentsAreConvertedWhateverTheirNameAndBesideThemselves) {
  fs::create_directories(dir / "games");
  fs::create_directories(dir / "dir.d");
  fs::create_directories(dir / "work");
  writefile(dir / "games" / "g1.sgf", good);
  writefile(dir / "c.sgf.bak", good);
  writefile(dir / "dir.d" / "file", good);
  writefile(dir / "abc", good);
  writefile(dir / "-x.sgf", good);
  const auto run = runtool(
      dir / "work", {"../games/g1.sgf", "../c.sgf.bak", "../dir.d/file", "../abc", "../-x.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  // Only what follows the last dot of the file name is replaced: c.sgf.bak gives c.sgf.csv, and
  // abc, having no dot, gets .csv added.
  for (const char* out : {"games/g1.csv", "c.sgf.csv", "dir.d/file.csv", "abc.csv", "-x.csv"})
    EXPECT_EQ(readfile(dir / out), goodcsv) << out;
  EXPECT_TRUE(fs::is_empty(dir / "work"));
  // Cutting ../dir.d/file at the last dot of the whole path would have made dir.csv.
  EXPECT_FALSE(fs::exists(dir / "dir.csv"));
}

TEST_F(Run, ConvertedFileHasExactBytes) {
  writefile(dir / "w.sgf",
            "(;GM[1]FF[4]SZ[9]PB[Black One]PW[White Two]AB[cc][gg]C[a comment (with parens)]\n"
            ";W[ee]C[nice];B[ec](;W[dc];B[]) (;W[cd]))");
  const auto run = runtool(dir, {"w.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing w.sgf\n");
  // Points come out as the character codes of their upper-case letters: cc is 6767, ee 6969, ec
  // 6967, dc 6867. The move cd, in the second branch, would be 6768 and is absent. No line break
  // ends the file.
  EXPECT_EQ(readfile(dir / "w.csv"),
            "4\r\n1\r\n5\r\n6767\r\n7171\r\n6\r\n7\r\n1\r\n6969\r\n6967\r\n6867\r\n0");
}

TEST_F(Run, ConvertingAgainRewritesTheOutput) {
  writefile(dir / "a.sgf", good);
  // Any of these 500 bytes left behind the new ones would break the comparison below.
  writefile(dir / "a.csv", std::string(500, 'x'));
  EXPECT_EQ(runtool(dir, {"a.sgf"}).status, 1);
  EXPECT_EQ(readfile(dir / "a.csv"), goodcsv);
}

struct Refusal {
  const char* name;
  std::string record;
  std::string out;  // after the announcement
  std::string err;
};

class RunRefusal : public Run, public testing::WithParamInterface<Refusal> {};

// A refused record still gives status 1; the stale bytes show that its output was neither emptied
// nor removed.
TEST_P(RunRefusal, PrintsItsMessageAndLeavesAStaleOutputAsItWas) {
  writefile(dir / "r.sgf", GetParam().record);
  writefile(dir / "r.csv", "stale");
  const auto run = runtool(dir, {"r.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing r.sgf\n" + GetParam().out);
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(readfile(dir / "r.csv"), "stale");
}

// SizeChecksFirst lacks a move as well as a supported size, so its message tells which check comes
// first.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunRefusal,
    testing::Values(Refusal{"NoSize", "(;B[pd];W[dd])", "", "\nboardsize not supported\n\n"},
                    Refusal{"SizeChecksFirst", "(;SZ[8])", "", "\nboardsize not supported\n\n"},
                    Refusal{"NoFirstMove", "(;SZ[19]AB[dd])", "",
                            "\ncould not determine who makes the first move\n\n"},
                    Refusal{"MovesDoNotAlternate", "(;SZ[19];B[pd];B[dd])", ";",
                            "\nerror while parsing the file\n\n"}),
    casename);

// The file inside keeps x.csv from being an empty folder, which could be removed; y.sgf shows that
// the run goes on after the failure.
TEST_F(Run, OutputPathThatIsAFolderIsReportedAndKept) {
  writefile(dir / "x.sgf", good);
  fs::create_directory(dir / "x.csv");
  writefile(dir / "x.csv" / "inside", "keep");
  writefile(dir / "y.sgf", other);
  const auto run = runtool(dir, {"x.sgf", "y.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing x.sgf\nprocessing y.sgf\n");
  EXPECT_EQ(run.err, "\ncould not write x.csv: Is a directory\n\n");
  EXPECT_EQ(readfile(dir / "x.csv" / "inside"), "keep");
  EXPECT_EQ(readfile(dir / "y.csv"), othercsv);
}

// Replacing the ending of game.csv by .csv gives the same name, so the output would land on the
// record itself.
TEST_F(Run, RecordNamedLikeItsOutputIsNeverOverwritten) {
  writefile(dir / "game.csv", good);
  const auto run = runtool(dir, {"game.csv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\ncould not write game.csv: File exists\n\n");
  EXPECT_EQ(readfile(dir / "game.csv"), good);
}

TEST_F(Run, FailedWriteLeavesNoPartialOutput) {
  // A file size limit of 1 KiB stands in for a full disk: the big output
  // fails part way, the small one still fits.
  std::string big = "(;SZ[19]";
  // Each move gives four digits and CRLF, 6 bytes, so 400 moves make 2400 bytes, well past the
  // limit.
  for (int k = 0; k < 400; ++k) big += k % 2 == 0 ? ";B[aa]" : ";W[bb]";
  writefile(dir / "big.sgf", big + ")");
  writefile(dir / "small.sgf", good);
  // sgfnum ignores SIGXFSZ itself: the limit is an ordinary write failure.
  const auto run =
      runcommand(dir, {"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" big.sgf small.sgf", SGFNUM_BIN});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\ncould not write big.csv: File too large\n\n");
  EXPECT_FALSE(fs::exists(dir / "big.csv"));
  EXPECT_EQ(readfile(dir / "small.csv"), goodcsv);
}

TEST_F(Run, UnlistableDirectoryGivesStatusZero) {
  // Root reads any folder; the check needs an ordinary user.
  const asrunner as(runner::nobody);
  // Execute without read lets the folder be entered but not listed.
  fs::permissions(dir, fs::perms::owner_exec);
  const auto run = runcommand(dir, as({SGFNUM_BIN}));
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "could not open current directory\n\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(Run, LostStandardOutputIsAFailure) {
  writefile(dir / "a.sgf", good);
  // A device like the system's full device, made here: every write fails.
  if (mknod((dir / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
    GTEST_SKIP() << "cannot make a device node here";
  // sh -c takes the word after the script as $0, and exec lets the program replace the shell, so
  // the status is the program's own.
  const auto run = runcommand(dir, {"/bin/sh", "-c", "exec \"$0\" a.sgf >full", SGFNUM_BIN});
  // The conversion itself succeeded, as a.csv shows; the output lost on standard output alone
  // turns the status into 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "stdout: No space left on device\n");
  EXPECT_EQ(readfile(dir / "a.csv"), goodcsv);
}

TEST_F(Run, EmptyDirectoryConvertsNothing) {
  const auto run = runtool(dir, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

struct closedcase {
  const char* name;
  const char* closing;            // the shell's redirections that close standard streams
  std::vector<std::string> args;  // the records named, or none for directory mode
};

class ClosedStreams : public Run, public testing::WithParamInterface<closedcase> {};

// A closed standard stream is opened on /dev/null before anything else: the
// run goes through, and no message lands in a file that took its number.
TEST_P(ClosedStreams, AreOpenedOnDevNullFirst) {
  writefile(dir / "a.sgf", good);
  // A new file takes the lowest free descriptor number, so with 1 or 2 closed this record's
  // refusal message could otherwise land in a record or an output.
  writefile(dir / "bad.sgf", "(;SZ[7];B[aa])");
  writefile(dir / "b.sgf", other);
  std::vector<std::string> command{SGFNUM_BIN};
  command.insert(command.end(), GetParam().args.begin(), GetParam().args.end());
  const auto run = runcommand(dir, aftershell(std::string("exec ") + GetParam().closing, command));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(names(), (std::set<std::string>{"a.sgf", "bad.sgf", "b.sgf", "a.csv", "b.csv"}));
  EXPECT_EQ(readfile(dir / "a.csv"), goodcsv);
  EXPECT_EQ(readfile(dir / "b.csv"), othercsv);
}

// Directory mode names no records, yet picks up the same three, so all rows share one set of
// expectations.
INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreams,
    testing::Values(closedcase{"stdout", "1>&-", {"a.sgf", "bad.sgf", "b.sgf"}},
                    closedcase{"stdoutandstderr", "1>&- 2>&-", {"a.sgf", "bad.sgf", "b.sgf"}},
                    closedcase{"all", "0<&- 1>&- 2>&-", {"a.sgf", "bad.sgf", "b.sgf"}},
                    closedcase{"stderrindirectorymode", "2>&-", {}},
                    closedcase{"allindirectorymode", "0<&- 1>&- 2>&-", {}}),
    casename);

}  // namespace
