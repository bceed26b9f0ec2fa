// Test helpers: the packs the library writes for records held in memory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "testing/loadmemory.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

// A record to pack: its path and its bytes.
struct record {
  std::string path, bytes;
};

// Takes a scratch folder and records; gives the bytes of the pack the
// library writes for them (as p.npz in the folder), each step expected to
// succeed.
inline std::string packof(const scratchfolder& scratch, const std::vector<record>& some) {
  packrows rows;
  for (const record& r : some) {
    loadedbytes loaded = loadmemory(bytesof(r.bytes), true);
    packrecord(rows, r.path, {loaded.text.get(), loaded.length});
  }
  const std::string file = scratch / "p.npz";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(writepackto(fd, std::span<const packrows>(&rows, 1)), 0);
  EXPECT_EQ(close(fd), 0);
  return readfile(file);
}
