#include "convert/loadrecord.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convert/descriptor.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

namespace {

struct loaded {
  int error = -1;
  std::string text;                  // shown, the marker as <END>
  std::vector<std::size_t> buffers;  // the bytes the hook was given before each buffer was had
};

loaded load(int fd, std::size_t expected, std::size_t most, bool raw = false) {
  loaded result;
  const loadedbytes record = loadrecord(
      fd, expected, most, false, [&result](std::size_t bytes) { result.buffers.push_back(bytes); },
      raw);
  result.error = record.error;
  if (result.error == 0) result.text = shown({record.text.get(), record.length}, record.length);
  return result;
}

// Takes bytes and the most to load; gives them loaded from a regular file
// that says its size.
loaded fromfile(const std::string& bytes, std::size_t most, std::size_t expected,
                bool raw = false) {
  const scratchfolder dir;
  writefile(dir / "r", bytes);
  const descriptor fd(open((dir / "r").c_str(), O_RDONLY));
  return load(fd.get(), expected, most, raw);
}

// Takes bytes and the most to load; gives them loaded from a pipe, written in
// pieces by another thread.
loaded frompipe(const std::string& bytes, std::size_t most, bool raw = false) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  descriptor in(ends[0]);
  std::thread writer([&bytes, fd = ends[1]] {
    // A reader that stops early (a ceiling, a 0xFF) closes its end: the
    // writer then gets EPIPE instead of the signal.
    sigset_t pipesignal;
    sigemptyset(&pipesignal);
    sigaddset(&pipesignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipesignal, nullptr);
    const descriptor out(fd);
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n =
          write(out.get(), bytes.data() + at, std::min<std::size_t>(4096, bytes.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  });
  loaded result = load(in.get(), 0, most, raw);
  in = descriptor();
  writer.join();
  return result;
}

TEST(LoadRecord, UpperCasesOnlyLettersAndStopsAtFF) {
  const std::string bytes = "(;sz[19]pb[\xe9t\xe0]\x7b\x60z;b[pd]\xff;w[dd])";
  const auto got = fromfile(bytes, maxrecord, bytes.size());
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.text, "(;SZ[19]PB[\xe9T\xe0]\x7b\x60Z;B[PD]<END>");
}

// Loaded raw, a record is its bytes as written to its end, any 0xFF among
// them, then the marker; upper-cased, it ends at its first 0xFF. Each
// buffer is told alike while no 0xFF has come.
struct Case {
  const char* name;
  std::string bytes;
  std::size_t most;
  int rawerror, uppererror;
  std::string raw;    // loaded raw
  std::string upper;  // loaded upper-cased
  bool samebuffers;   // both told the same buffers
};

class LoadRecordCase : public testing::TestWithParam<Case> {};

TEST_P(LoadRecordCase, KeepsEveryByteAsWrittenOnlyWhenAsked) {
  const auto& c = GetParam();
  for (bool pipe : {false, true}) {
    const auto read = [&](bool raw) {
      return pipe ? frompipe(c.bytes, c.most, raw) : fromfile(c.bytes, c.most, c.bytes.size(), raw);
    };
    const loaded raw = read(true);
    const loaded upper = read(false);
    EXPECT_EQ(raw.error, c.rawerror) << pipe;
    EXPECT_EQ(upper.error, c.uppererror) << pipe;
    EXPECT_EQ(raw.text, c.raw) << pipe;
    EXPECT_EQ(upper.text, c.upper) << pipe;
    if (c.samebuffers) {
      EXPECT_EQ(raw.buffers, upper.buffers) << pipe;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRecordCase,
    testing::Values(
        // The marker shows as <END> wherever a 0xFF stands.
        Case{"RawReadsPastEveryFF", "(;sz[19]pb[\xe9t\xe0]\x7b\x60z;b[pd]\xff;w[dd]\xff)",
             maxrecord, 0, 0, "(;sz[19]pb[\xe9t\xe0]\x7b\x60z;b[pd]<END>;w[dd]<END>)<END>",
             "(;SZ[19]PB[\xe9T\xe0]\x7b\x60Z;B[PD]<END>", true},
        Case{"WithoutFF", "(;Sz[9]b[aA])", maxrecord, 0, 0, "(;Sz[9]b[aA])<END>",
             "(;SZ[9]B[AA])<END>", true},
        Case{"Empty", "", maxrecord, 0, 0, "<END>", "<END>", true},
        Case{"GrowsItsBuffer", "(;pw[" + std::string(300000, 'x') + "])", maxrecord, 0, 0,
             "(;pw[" + std::string(300000, 'x') + "])<END>",
             "(;PW[" + std::string(300000, 'X') + "])<END>", true},
        Case{"PastTheMost", std::string(101, 'a'), 100, EFBIG, EFBIG, "", "", true},
        // Raw, the bytes after a 0xFF count towards the most too.
        Case{"PastTheMostOnlyAfterTheFF", std::string(99, 'a') + "\xff" + "bbbb", 100, EFBIG, 0, "",
             std::string(99, 'A') + "<END>", false},
        Case{"GrowsPastAnFFAtTheStart",
             std::string("\xff\xfe(\0;\0", 6) + std::string(300000, 'x') + "\xff", maxrecord, 0, 0,
             std::string("<END>\xfe(\0;\0", 10) + std::string(300000, 'x') + "<END><END>", "<END>",
             false}),
    casename);

// Chunks of every length to a few blocks, with 0xFF at every place or none,
// and every byte value: the same as a byte at a time.
TEST(LoadChunk, MatchesTheByteAtATimeForm) {
  std::mt19937 random(5);
  for (std::size_t length = 0; length < 70; ++length)
    for (std::size_t stop = 0; stop <= length; ++stop) {
      std::string bytes(length, '\0');
      for (char& c : bytes) c = static_cast<char>(random() % 255);  // never 0xFF
      if (stop < length) bytes[stop] = '\xff';
      std::string expected = bytes.substr(0, stop);
      for (char& c : expected)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      std::string chunk = bytes;
      auto* data = reinterpret_cast<unsigned char*>(chunk.data());
      ASSERT_EQ(loadchunk(data, chunk.size()), stop) << length << " " << stop;
      ASSERT_EQ(chunk.substr(0, stop), expected) << length << " " << stop;
    }
}

TEST(LoadRecord, EmptyFileIsTheMarkerAlone) {
  const auto got = fromfile("", maxrecord, 0);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.text, "<END>");
}

// The expected size only sizes the first allocation: a pipe says none, a
// file that grew says too little.
TEST(LoadRecord, GrowsPastTheExpectedSize) {
  const std::string record = "(;SZ[19]" + std::string(300000, 'x') + ";B[PD])";
  const std::string want =
      std::string(record).replace(8, 300000, std::string(300000, 'X')) + "<END>";
  for (const loaded& got : {frompipe(record, maxrecord), fromfile(record, maxrecord, 10)}) {
    EXPECT_EQ(got.text, want);
    // Each buffer was told before it was had, each larger than the last, the
    // last one room for the whole record.
    ASSERT_FALSE(got.buffers.empty());
    EXPECT_TRUE(std::is_sorted(got.buffers.begin(), got.buffers.end()));
    EXPECT_EQ(std::adjacent_find(got.buffers.begin(), got.buffers.end()), got.buffers.end());
    EXPECT_GE(got.buffers.back(), record.size());
  }
  // A file read for its size takes one buffer, of that size.
  EXPECT_EQ(fromfile(record, maxrecord, record.size()).buffers,
            std::vector<std::size_t>{record.size()});
}

struct Ceiling {
  const char* name;
  std::string bytes;
  std::size_t most;
  int error;
  std::string text;
};

class LoadRecordCeiling : public testing::TestWithParam<Ceiling> {};

TEST_P(LoadRecordCeiling, LoadsUpToTheMostAndRefusesMore) {
  const auto& c = GetParam();
  for (const auto& got : {fromfile(c.bytes, c.most, c.bytes.size()), fromfile(c.bytes, c.most, 0),
                          frompipe(c.bytes, c.most)}) {
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRecordCeiling,
    testing::Values(Ceiling{"ExactlyTheMost", std::string(100, 'a'), 100, 0,
                            std::string(100, 'A') + "<END>"},
                    Ceiling{"OneByteMore", std::string(101, 'a'), 100, EFBIG, ""},
                    Ceiling{"FarMore", std::string(1 << 20, 'a'), 1000, EFBIG, ""},
                    Ceiling{"MoreOnlyAfterTheFF", std::string(99, 'a') + "\xff" + "bbbb", 100, 0,
                            std::string(99, 'A') + "<END>"},
                    Ceiling{"LargerThanAnEighth", std::string(200000, 'a'), 1 << 20, 0,
                            std::string(200000, 'A') + "<END>"}),
    casename);

// A regular file read against its size at fstat: a file that says a smaller
// size than it holds is one that grew since.
struct Exact {
  const char* name;
  std::string bytes;
  std::size_t size;  // the size taken before loading
  std::size_t most;
  int error;
  std::string text;
};

class LoadRecordExact : public testing::TestWithParam<Exact> {};

TEST_P(LoadRecordExact, ReadsNoMoreThanOneBytePastTheSize) {
  const auto& c = GetParam();
  const scratchfolder dir;
  writefile(dir / "r", c.bytes);
  const descriptor fd(open((dir / "r").c_str(), O_RDONLY));
  const loadedbytes record = loadrecord(fd.get(), c.size, c.most, true);
  EXPECT_EQ(record.error, c.error);
  if (c.error == 0) {
    EXPECT_EQ(shown({record.text.get(), record.length}, record.length), c.text);
  } else {
    EXPECT_EQ(record.text, nullptr);
    // Nothing past the byte that told it grew was read.
    EXPECT_EQ(lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(std::min(c.size, c.most) + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRecordExact,
    testing::Values(Exact{"AsLongAsItsSize", "(;b[pd])", 8, maxrecord, 0, "(;B[PD])<END>"},
                    Exact{"EmptyAsItsSize", "", 0, maxrecord, 0, "<END>"},
                    Exact{"GrewByOneByte", "(;b[pd]))", 8, maxrecord, filechanged, ""},
                    Exact{"GrewFromEmpty", "(;b[pd])", 0, maxrecord, filechanged, ""},
                    Exact{"GrewMuch", std::string(300000, 'a'), 1000, maxrecord, filechanged, ""},
                    Exact{"GrewOnlyAfterItsFF", "(;b[pd])\xff(;w[dd])", 9, maxrecord, 0,
                          "(;B[PD])<END>"},
                    Exact{"Shrank", "(;b[pd])", 100, maxrecord, 0, "(;B[PD])<END>"},
                    Exact{"LongerThanTheMost", std::string(101, 'a'), 101, 100, EFBIG, ""}),
    casename);

TEST(LoadRecord, DirectoryReadsAsEmpty) {
  const scratchfolder dir;
  const descriptor fd(open(dir.path().c_str(), O_RDONLY));
  const auto got = load(fd.get(), 4096, maxrecord);
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.text, "<END>");
}

TEST(LoadRecord, ReadErrorGivesItsErrno) {
  // The process's own memory reads with EIO where nothing is mapped, as at 0.
  const descriptor fd(open("/proc/self/mem", O_RDONLY));
  ASSERT_TRUE(fd);
  EXPECT_EQ(load(fd.get(), 0, maxrecord).error, EIO);
}

}  // namespace

// A large regular file loaded raw on several threads, each reading a part:
// the same bytes, checks and failures as one thread reading it in turn.
struct Parts {
  const char* name;
  std::size_t bytes;  // of the file: every byte value in turn, 0xFF among them
  std::size_t size;   // the size taken before loading
  int error;
};

class LoadRecordParts : public testing::TestWithParam<Parts> {};

TEST_P(LoadRecordParts, GiveWhatOneThreadGives) {
  const auto& c = GetParam();
  std::string bytes(c.bytes, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 7 % 256);
  const scratchfolder dir;
  writefile(dir / "r", bytes);
  const descriptor one(open((dir / "r").c_str(), O_RDONLY));
  const descriptor many(open((dir / "r").c_str(), O_RDONLY));
  std::size_t charged = 0;
  const loadedbytes alone = loadrecord(one.get(), c.size, maxrecord, true, {}, true, 1);
  const loadedbytes parts = loadrecord(
      many.get(), c.size, maxrecord, true, [&](std::size_t n) { charged = n; }, true, 5);
  EXPECT_EQ(parts.error, c.error);
  EXPECT_EQ(alone.error, c.error);
  if (c.error != 0) return;
  ASSERT_EQ(parts.length, bytes.size() + 1);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(parts.text.get()), parts.length),
            bytes + "\xff");
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(alone.text.get()), alone.length),
            std::string_view(reinterpret_cast<const char*>(parts.text.get()), parts.length));
  EXPECT_GE(charged, bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadRecordParts,
    testing::Values(Parts{"AsLongAsItsSize", (17 << 20) + 12345, (17 << 20) + 12345, 0},
                    Parts{"GrewByOneByte", (17 << 20) + 1, 17 << 20, filechanged},
                    // Shorter than its size said: read again from its start, in turn.
                    Parts{"Shrank", 17 << 20, (17 << 20) + 4096, 0}),
    casename);
