#include "convert/loadrecord.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "common/markedtext.h"
#include "convert/hugepages.h"
#include "convert/runparts.h"

std::size_t findstop(const unsigned char* chunk, std::size_t n) {
  return findbyte({chunk, n}, 0, n, endmarker);
}

std::size_t loadchunk(unsigned char* chunk, std::size_t n) {
  // 0xFF is no letter, so it can be looked for before upper-casing.
  n = findstop(chunk, n);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char c = chunk[k];
    chunk[k] =
        static_cast<unsigned char>(static_cast<unsigned char>(c - 'a') < 26 ? c - ('a' - 'A') : c);
  }
  return n;
}

namespace {

// Takes the buffer's capacity and the most bytes to load; gives the next
// capacity. Doubling stops at an eighth of the most: from there the buffer
// is allocated once at its full size (room for one byte more than the most,
// to see that there is more, and the marker). Its pages are not touched
// until data arrives, and the copy of the old buffer holds at most an eighth
// of the most, so loading never holds much more than the most in memory.
std::size_t grown(std::size_t capacity, std::size_t most) {
  constexpr std::size_t least = std::size_t{64} << 10;
  if (capacity < most / 8) return std::min(std::max(capacity * 2, least), most / 8);
  return most + 2;
}

}  // namespace

loadedbytes loadfrom(const bytereader& read, std::size_t expected, std::size_t most, bool exact,
                     const loadgrowth& grow, bool raw, unsigned touchers) {
  // Room for the expected bytes, one byte more to meet the end of the file
  // in the same read, and the end marker. When exact, that room is never
  // grown: a file of 0 bytes gets room for 1.
  std::size_t capacity =
      std::min(expected == 0 && !exact ? std::size_t{64} << 10 : expected, most) + 2;
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t used = 0;
  try {
    if (grow) grow(capacity - 2);
    buffer = hugebuffer(capacity, touchers);
    for (;;) {
      if (used > most) return {nullptr, 0, EFBIG};
      // The buffer holds one byte more than expected: one that came grew the
      // file since its size was taken, and it is not read further.
      if (exact && used > expected) return {nullptr, 0, filechanged};
      if (capacity - used < 2) {
        const std::size_t bigger = grown(capacity, most);
        if (grow) grow(bigger - 2);
        auto larger = hugebuffer(bigger, touchers);
        std::memcpy(larger.get(), buffer.get(), used);
        buffer = std::move(larger);
        capacity = bigger;
      }
      unsigned char* chunk = buffer.get() + used;
      const std::ptrdiff_t got = read(chunk, capacity - 1 - used);
      if (got < 0) return {nullptr, 0, static_cast<int>(-got)};
      if (got == 0) break;
      const auto n = static_cast<std::size_t>(got);
      // Chosen once a read, never a byte: the upper-casing loop stays as it is.
      const std::size_t kept = raw ? n : loadchunk(chunk, n);
      used += kept;
      if (kept < n) break;
      // A short read that brings exactly the expected bytes is the end of a
      // file that has not grown since its size was taken: no read more to
      // meet the end. Any other short read (a pipe) says nothing.
      if (used == expected && n < capacity - 1 - (used - kept)) break;
    }
  } catch (const std::bad_alloc&) {
    return {nullptr, 0, ENOMEM};
  }
  buffer[used] = endmarker;
  return {std::move(buffer), used + 1, 0};
}

namespace {

// Takes a descriptor, a buffer, its length and a file offset; reads that
// many bytes from there. Gives whether all came (a short file, or a failed
// read, gives false).
bool readwholeat(int fd, unsigned char* into, std::size_t length, std::uint64_t at) {
  while (length > 0) {
    const ssize_t got = ::pread(fd, into, length, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    length -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Takes what loadrecord takes, for a large regular file loaded raw; reads
// its expected bytes in parts, one a thread (faulting in its pages as they
// go), then makes sure nothing follows. Gives the text, filechanged when a
// byte follows, or no text and no error when a part came short or a read
// failed: the caller then reads the file as ever, from its start.
loadedbytes loadinparts(int fd, std::size_t expected, const loadgrowth& grow, unsigned parts) {
  try {
    if (grow) grow(expected);
    auto buffer = hugebuffer(expected + 2);
    unsigned char* const at = buffer.get();
    const std::size_t share = (expected / parts + 4095) / 4096 * 4096;
    std::vector<char> whole(parts, 0);
    const auto readpart = [&](unsigned part) {
      const std::size_t from = std::min(expected, part * share);
      const std::size_t to = std::min(expected, from + share);
      whole[part] = readwholeat(fd, at + from, to - from, from) ? 1 : 0;
    };
    runparts(parts, readpart);
    for (const char done : whole)
      if (done == 0) return {nullptr, 0, 0};
    unsigned char more = 0;
    for (;;) {
      const ssize_t got = ::pread(fd, &more, 1, static_cast<off_t>(expected));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {nullptr, 0, 0};
      if (got > 0) return {nullptr, 0, filechanged};
      break;
    }
    at[expected] = endmarker;
    return {std::move(buffer), expected + 1, 0};
  } catch (const std::bad_alloc&) {
    return {nullptr, 0, ENOMEM};
  }
}

}  // namespace

loadedbytes loadrecord(int fd, std::size_t expected, std::size_t most, bool exact,
                       const loadgrowth& grow, bool raw, unsigned touchers) {
  // A large regular file loaded whole, on several threads.
  if (raw && exact && touchers > 1 && expected >= touchedminimum && expected <= most) {
    loadedbytes loaded = loadinparts(fd, expected, grow, touchers);
    if (loaded.text || loaded.error != 0) return loaded;
  }
  return loadfrom(
      [fd](unsigned char* into, std::size_t room) -> std::ptrdiff_t {
        for (;;) {
          const ssize_t got = ::read(fd, into, room);
          if (got >= 0) return got;
          if (errno == EINTR) continue;
          // A folder reads as empty.
          return errno == EISDIR ? 0 : -errno;
        }
      },
      expected, most, exact, grow, raw, touchers);
}
