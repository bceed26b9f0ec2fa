#include "driver/loadrecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/markedtext.h"

long FileSizeOf(std::FILE* file) {
  const int fd = fileno(file);
  // A regular file's length is known without moving: one call instead of
  // three seeks, with the same answer and the position left as it was.
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return static_cast<long>(info.st_size);
  // Anything else the seeking way, on the descriptor: the stream is
  // unbuffered, so its position is the descriptor's.
  const off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0) return -1;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (lseek(fd, here, SEEK_SET) != here || size < 0) return -1;
  return static_cast<long>(size);
}

std::size_t loadchunk(unsigned char* chunk, std::size_t n) {
  // 0xFF is no letter, so it can be looked for before upper-casing.
  n = findbyte({chunk, n}, 0, n, endmarker);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char c = chunk[k];
    chunk[k] =
        static_cast<unsigned char>(static_cast<unsigned char>(c - 'a') < 26 ? c - ('a' - 'A') : c);
  }
  return n;
}

std::unique_ptr<unsigned char[]> loadrecord(std::FILE* file, std::size_t& length) {
  // A reported size only sizes the first allocation, and a huge one (a
  // directory reports LONG_MAX) is cut down; the pages are not touched
  // unless data arrives, so an unused tail costs no memory.
  constexpr std::size_t maxfirst = std::size_t{256} << 20;
  constexpr std::size_t unknown = std::size_t{64} << 10;
  // Unbuffered before any other use: the seeks of FileSizeOf then read
  // nothing ahead, and reads go straight into the buffer.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const long hint = FileSizeOf(file);
  // Room for the data, one byte more to meet the end of the file in the same
  // read, and the end marker.
  std::size_t capacity =
      (hint < 0 ? unknown : std::min(static_cast<std::size_t>(hint), maxfirst)) + 2;
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  std::size_t used = 0;
  for (;;) {
    if (capacity - used < 2) {
      const std::size_t bigger = capacity * 2;
      auto grown = std::make_unique_for_overwrite<unsigned char[]>(bigger);
      std::memcpy(grown.get(), buffer.get(), used);
      buffer = std::move(grown);
      capacity = bigger;
    }
    unsigned char* chunk = buffer.get() + used;
    const std::size_t want = capacity - 1 - used;
    std::size_t got = std::fread(chunk, 1, want, file);
    if (got == 0) break;
    const std::size_t kept = loadchunk(chunk, got);
    used += kept;
    if (kept < got || got < want) break;
  }
  buffer[used] = endmarker;
  length = used + 1;
  return buffer;
}
