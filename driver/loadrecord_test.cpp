/*
 * Builds streams from temporary files and pipes, then checks the reported size and the loaded
 * text, which a helper turns into printable form with the end marker shown as <END>.
 */
#include "driver/loadrecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "driver/stdiofile.h"
#include "testing/testtext.h"

namespace {

using file = stdiofile;

file withbytes(const std::string& bytes) {
  file f(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  // The rewind matters twice: it flushes the bytes and puts the position at the start, where
  // loadrecord begins to read.
  std::rewind(f.get());
  return f;
}

std::string load(std::FILE* f) {
  std::size_t length = 0;
  const auto text = loadrecord(f, length);
  return shown({text.get(), length}, length);
}

TEST(FileSizeOf, GivesTheLengthAndKeepsThePosition) {
  const auto f = withbytes("0123456789");
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  std::fseek(f.get(), 3, SEEK_SET);
  EXPECT_EQ(FileSizeOf(f.get()), 10);
  EXPECT_EQ(std::ftell(f.get()), 3);
}

TEST(FileSizeOf, PipeHasNoLength) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  file f(fdopen(ends[0], "r"));
  close(ends[1]);
  EXPECT_EQ(FileSizeOf(f.get()), -1);
}

TEST(LoadRecord, UpperCasesOnlyLettersAndStopsAtFF) {
  // The bytes 0x60 and 0x7b sit just outside a to z: 0x60 - 'a' wraps to 255 and 0x7b - 'a' is 26,
  // so both stay.
  const auto f = withbytes("(;sz[19]pb[\xe9t\xe0]\x7b\x60z;b[pd]\xff;w[dd])");
  EXPECT_EQ(load(f.get()), "(;SZ[19]PB[\xe9T\xe0]\x7b\x60Z;B[PD]<END>");
}

TEST(LoadRecord, EmptyFileIsTheMarkerAlone) {
  const auto f = withbytes("");
  EXPECT_EQ(load(f.get()), "<END>");
}

// A pipe reports no length and delivers more than the first allocation.
TEST(LoadRecord, GrowsPastAnyReportedSize) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // 8 + 300000 + 7 bytes against a first allocation of 65538 make the buffer double three times,
  // to 524304.
  const std::string record = "(;SZ[19]" + std::string(300000, 'x') + ";B[PD])";
  std::thread writer([&] {
    for (std::size_t at = 0; at < record.size();) {
      const ssize_t n =
          write(ends[1], record.data() + at, std::min<std::size_t>(4096, record.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(ends[1]);
  });
  file f(fdopen(ends[0], "r"));
  const std::string loaded = load(f.get());
  writer.join();
  EXPECT_EQ(loaded, std::string(record).replace(8, 300000, std::string(300000, 'X')) + "<END>");
}

}  // namespace
