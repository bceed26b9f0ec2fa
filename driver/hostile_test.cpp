// Damaged and hostile inputs through the built program: each gets its
// message or its conversion, the run goes on, the status stays 1, the input
// is never changed and no stray file is left. And a run killed part way
// leaves every output complete or empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "driver/convertrecord.h"
#include "testing/generate.h"
#include "testing/loadmemory.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace fs = std::filesystem;

namespace {

const std::string sizeerr = "\nboardsize not supported\n\n";

// Takes a record's bytes; gives the output file the converter must write for
// them, or "" when it must refuse them, as the library computes it.
std::string expectedcsv(const std::string& record) {
  std::size_t length = 0;
  auto loaded = loadmemory(bytesof(record), length);
  std::string out;
  return convertrecord(std::move(loaded), length, out) == converted ? out : "";
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) found.insert(e.path().filename());
  return found;
}

std::string randombytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(random());
  return s;
}

struct Hostile {
  const char* name;
  std::function<std::string()> record;  // the bytes of in.sgf
  std::string err;                      // expected standard error
  std::string csv;  // expected in.csv, "" for none; "*" to compare with the library
};

class HostileRecord : public testing::TestWithParam<Hostile> {};

TEST_P(HostileRecord, GetsItsMessageOrConversionAndNothingElse) {
  const scratchfolder dir;
  const std::string record = GetParam().record();
  writefile(dir / "in.sgf", record);
  writefile(dir / "next.sgf", "(;SZ[9];B[aa])");
  const auto run = runtool(dir, {"in.sgf", "next.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.substr(0, 16), "processing in.sg");
  EXPECT_NE(run.out.find("processing next.sgf\n"), std::string::npos) << "the run went on";
  EXPECT_EQ(readfile(dir / "next.csv"), "4\r\n1\r\n5\r\n6\r\n7\r\n0\r\n6565");
  EXPECT_TRUE(readfile(dir / "in.sgf") == record) << "the input was changed";
  std::string csv = GetParam().csv == "*" ? expectedcsv(record) : GetParam().csv;
  if (GetParam().csv != "*") {
    EXPECT_EQ(run.err, GetParam().err);
  }
  std::set<std::string> want{"in.sgf", "next.sgf", "next.csv"};
  if (!csv.empty()) want.insert("in.csv");
  EXPECT_EQ(names(dir), want);
  if (!csv.empty()) {
    EXPECT_TRUE(readfile(dir / "in.csv") == csv) << "output differs";
  }
}

std::string nested(std::size_t depth) {
  std::string r = "(;SZ[19]";
  r.append(depth, '(').append(";B[pd]").append(depth, ')').append(")");
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRecord,
    testing::Values(
        Hostile{"EmptyFile", [] { return std::string(); }, sizeerr, ""},
        Hostile{"OnlyFF", [] { return std::string(4096, '\xff'); }, sizeerr, ""},
        Hostile{"NulBytesInside", [] { return std::string("(;SZ[19]\0;B[pd]\0;W[dd])", 24); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868"},
        Hostile{"LoadingStopsAtFF", [] { return std::string("(;SZ[19];B[pd]\xff;W[dd])"); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068"},
        Hostile{"MegabyteOfRandomBytes", [] { return randombytes(1 << 20, 1); }, "", "*"},
        Hostile{"RandomBytesAfterAHeader",
                [] { return "(;SZ[19];B[pd]" + randombytes(1 << 20, 2); }, "", "*"},
        Hostile{"SixtyFourMegabyteRecord",
                [] {
                  std::string r = "(;SZ[19];B[pd]C[";
                  r.append(64 << 20, 'x').append("];W[dd]").append(1 << 20, '\n').append(")");
                  return r;
                },
                "", "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868"},
        Hostile{"MillionNestedParentheses", [] { return nested(1000000); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068"},
        Hostile{"HundredThousandBranches",
                [] {
                  std::string r = "(;SZ[19](;B[pd]";
                  for (int k = 0; k < 100000; ++k) r += ")(";
                  return r + ";W[dd]))";
                },
                "", "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068"},
        Hostile{"UnclosedEverything", [] { return std::string("(;SZ[19];B[pd](;W[dd]C[open"); }, "",
                "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868"},
        Hostile{"TruncatedLastMove", [] { return std::string("(;SZ[19];B[pd];W[d"); },
                "\nerror while parsing the file\n\n", ""}),
    casename);

class HostilePath : public testing::Test {
 protected:
  scratchfolder dir;
};

TEST_F(HostilePath, DirectoryNamedLikeARecordReadsAsEmpty) {
  fs::create_directory(dir / "x.sgf");
  const auto run = runtool(dir, {"x.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing x.sgf\n");
  EXPECT_EQ(run.err, sizeerr);
  EXPECT_EQ(names(dir), (std::set<std::string>{"x.sgf"}));
}

TEST_F(HostilePath, DanglingLinkIsNotFound) {
  fs::create_symlink(dir / "nowhere.sgf", dir / "link.sgf");
  const auto run = runtool(dir, {"link.sgf"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "processing link.sgf\nfile not found");
  EXPECT_EQ(names(dir), (std::set<std::string>{"link.sgf"}));
}

TEST_F(HostilePath, FifoWithAWriterConverts) {
  ASSERT_EQ(mkfifo((dir / "f.sgf").c_str(), 0600), 0);
  // The writer sends a record larger than a pipe holds, in pieces.
  std::string record = "(;SZ[19]C[" + std::string(200000, 'x') + "];B[pd];W[dd])";
  std::thread writer([&] {
    const int fd = open((dir / "f.sgf").c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < record.size();) {
      const ssize_t n =
          write(fd, record.data() + at, std::min<std::size_t>(1000, record.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  });
  const auto run = runtool(dir, {"f.sgf"});
  writer.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readfile(dir / "f.csv"), "4\r\n3\r\n5\r\n6\r\n7\r\n0\r\n8068\r\n6868");
}

// A batch killed at several moments: every output that exists is either
// empty or exactly the complete conversion.
TEST(KilledRun, LeavesEveryOutputCompleteOrEmpty) {
  const scratchfolder dir;
  std::map<std::string, std::string> expected;
  std::vector<std::string> words{SGFNUM_BIN};
  for (int k = 0; k < 3000; ++k) {
    std::string name = "g";
    name += std::to_string(k);
    const std::string record = typicalgame(static_cast<unsigned>(k), 100 + k % 300);
    writefile(dir / (name + ".sgf"), record);
    expected[name + ".csv"] = expectedcsv(record);
    words.push_back(dir / (name + ".sgf"));
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::size_t partial = 0;
  for (int delay : {2, 10, 25, 60}) {
    for (const auto& [name, bytes] : expected) fs::remove(dir / name);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    for (const auto& [name, bytes] : expected) {
      if (!fs::exists(dir / name)) continue;
      const std::string got = readfile(dir / name);
      if (got.empty()) {
        ++partial;
        continue;
      }
      ASSERT_TRUE(got == bytes) << name << " is neither empty nor complete after " << delay
                                << " ms";
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  RecordProperty("empty outputs seen", static_cast<int>(partial));
}

}  // namespace
