/*
 * Calls writeoutput directly and compares its return value with what is on disk afterwards, for a
 * whole write, an open that fails and a write that fails.
 */
#include "driver/outputfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "testing/runtool.h"

namespace fs = std::filesystem;

TEST(WriteOutput, WritesTheBytesExactly) {
  const scratchfolder dir;
  // The explicit 8 keeps the zero byte, at which a plain literal would end.
  const std::string bytes("4\r\n3\r\n\0\xff", 8);
  EXPECT_EQ(writeoutput(dir / "o.csv", bytes), 0);
  EXPECT_EQ(readfile(dir / "o.csv"), bytes);
}

TEST(WriteOutput, MissingFolderGivesItsErrno) {
  const scratchfolder dir;
  EXPECT_EQ(writeoutput(dir / "no" / "o.csv", "x"), ENOENT);
}

TEST(WriteOutput, FailedWriteToADeviceNeverRemovesIt) {
  // /dev/full takes the open and refuses the write; the device must stay.
  EXPECT_EQ(writeoutput("/dev/full", "x"), ENOSPC);
  struct stat info {};
  EXPECT_EQ(stat("/dev/full", &info), 0);
}
