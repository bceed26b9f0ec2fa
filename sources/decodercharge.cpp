#include "sources/decodercharge.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

namespace {

// libarchive's buffers: the 64 KiB block read at a time, its copy of
// what a format reads ahead and a filter's output block.
constexpr std::uint64_t readercharge = std::uint64_t{1} << 20;
// The largest dictionary of LZMA's properties (a 32-bit size), with the
// decoder's state.
constexpr std::uint64_t largestdictionary = (std::uint64_t{1} << 32) + readercharge;

// Takes bytes and a position; reads a variable-length integer of xz (seven
// bits a byte, low first, at most nine bytes) there, moving past it; gives
// it, or nothing when it does not end within the bytes.
std::optional<std::uint64_t> readvli(std::span<const unsigned char> bytes, std::size_t& at) {
  std::uint64_t value = 0;
  for (int k = 0; k < 9 && at < bytes.size(); ++k) {
    const unsigned char b = bytes[at++];
    value |= std::uint64_t{b & 0x7Fu} << (7 * k);
    if ((b & 0x80u) == 0) return value;
  }
  return std::nullopt;
}

// Takes the bytes of an xz file from its start; gives the dictionary size of
// the LZMA2 filter of its first block, 0 for a stream with no block, or
// nothing when the block header cannot be read.
std::optional<std::uint64_t> getxzdictionary(std::span<const unsigned char> bytes) {
  // The stream header is 12 bytes; a block header's first byte gives its size
  // in four bytes less one, 0 being the index that ends a stream.
  constexpr std::size_t streamheader = 12;
  if (bytes.size() <= streamheader) return std::nullopt;
  if (bytes[streamheader] == 0) return 0;
  const std::size_t size = (std::size_t{bytes[streamheader]} + 1) * 4;
  if (bytes.size() < streamheader + size) return std::nullopt;
  // Its CRC-32 (the last four bytes) is left to the decoder, which refuses
  // a header that fails it before allocating anything.
  const auto header = bytes.subspan(streamheader, size - 4);
  const unsigned flags = header[1];
  std::size_t at = 2;
  if ((flags & 0x40u) != 0 && !readvli(header, at)) return std::nullopt;
  if ((flags & 0x80u) != 0 && !readvli(header, at)) return std::nullopt;
  const unsigned filters = (flags & 3u) + 1;
  for (unsigned f = 0; f < filters; ++f) {
    const auto id = readvli(header, at);
    const auto length = readvli(header, at);
    if (!id || !length || *length > header.size() - at) return std::nullopt;
    // LZMA2, always the last filter: one byte d gives the dictionary.
    if (*id == 0x21 && *length == 1) {
      const unsigned d = header[at];
      if (d > 40) return std::nullopt;
      if (d == 40) return std::uint64_t{0xFFFFFFFF};
      return std::uint64_t{2u | (d & 1u)} << (d / 2 + 11);
    }
    at += static_cast<std::size_t>(*length);
  }
  return std::nullopt;
}

// Takes the bytes of a zstd file from its start; gives the window of its
// first frame, or nothing when its header cannot be read there (a skippable
// frame first, or too few bytes).
std::optional<std::uint64_t> getzstdwindow(std::span<const unsigned char> bytes) {
  if (bytes.size() < 6 || bytes[0] != 0x28 || bytes[1] != 0xB5 || bytes[2] != 0x2F ||
      bytes[3] != 0xFD)
    return std::nullopt;
  const unsigned descriptor = bytes[4];
  if ((descriptor & 0x20u) == 0) {
    // The window descriptor: an exponent and eighths of it.
    const unsigned window = bytes[5];
    const std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
    return base + base / 8 * (window & 7u);
  }
  // A single segment: the window is the content's size, which follows the
  // dictionary's identifier.
  constexpr std::array<std::size_t, 4> idsizes = {0, 1, 2, 4};
  constexpr std::array<std::size_t, 4> sizesizes = {1, 2, 4, 8};
  const std::size_t at = 5 + idsizes[descriptor & 3u];
  const std::size_t length = sizesizes[descriptor >> 6];
  if (bytes.size() < at + length) return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t k = 0; k < length; ++k) size |= std::uint64_t{bytes[at + k]} << (8 * k);
  return length == 2 ? size + 256 : size;
}

// Takes bytes and a signature; true when the bytes start with it.
bool startswith(std::span<const unsigned char> bytes, std::span<const unsigned char> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

std::uint64_t getdecodercharge(std::span<const unsigned char> start) {
  static constexpr unsigned char gzip[] = {0x1F, 0x8B};
  static constexpr unsigned char bzip2[] = {'B', 'Z', 'h'};
  static constexpr unsigned char xz[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  static constexpr unsigned char zstd[] = {0x28, 0xB5, 0x2F, 0xFD};
  static constexpr unsigned char sevenzip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  // zlib's state and its 32 KiB window.
  if (startswith(start, gzip)) return readercharge + (std::uint64_t{64} << 10);
  // 100 kB, and 400 kB for each 100 kB of the block size (the digit after "BZh").
  if (startswith(start, bzip2)) {
    const unsigned level = start.size() > 3 && start[3] >= '1' && start[3] <= '9'
                               ? static_cast<unsigned>(start[3] - '0')
                               : 9u;
    return readercharge + 100'000 + 400'000 * std::uint64_t{level};
  }
  if (startswith(start, xz)) {
    const auto dictionary = getxzdictionary(start);
    return dictionary ? readercharge + *dictionary : largestdictionary;
  }
  // A skippable frame first hides the window: the largest is taken.
  const bool skippable = start.size() >= 4 && (start[0] & 0xF0u) == 0x50 && start[1] == 0x2A &&
                         start[2] == 0x4D && start[3] == 0x18;
  if (startswith(start, zstd) || skippable) {
    // The window is at most 2 GiB (a window log of 31); a block is 128 KiB.
    const auto window = getzstdwindow(start);
    return readercharge + (std::uint64_t{128} << 10) +
           std::min(window.value_or(std::uint64_t{1} << 31), std::uint64_t{1} << 31);
  }
  if (startswith(start, sevenzip)) return largestdictionary;
  return readercharge;
}

std::uint64_t readdecodercharge(int fd) {
  std::array<unsigned char, 2048> start{};
  std::size_t got = 0;
  while (got < start.size()) {
    const ssize_t n = pread(fd, start.data() + got, start.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return largestdictionary;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return getdecodercharge({start.data(), got});
}
