#include "reduce/elimcomm.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/bytevector.h"
#include "common/markedtext.h"

// Why the sixteen-byte stores are safe in place. The write position j never
// passes the read position i (a byte is written at most once for each byte
// read), and the gap i - j is the number of bytes dropped so far, so it never
// shrinks. The block path runs only while i + 33 <= end, so every load, at i,
// i + 1 or i + start, lies inside the text. Each store writes a whole block
// at j, though only the bytes up to the next dropped byte count; the rest is
// garbage that the next store or the end marker covers, or that lies past the
// length returned.
// - A block without white space or "C[" is stored from the register it was
//   loaded into: the store ends at j + 16 <= i + 16, and every byte it covers
//   was loaded before it (the block at i and the one at i + 1), so it is safe
//   with any gap, even one byte, as on a long run of kept bytes.
// - The runs of a block that holds a dropped byte are stored from memory, one
//   load each at i + start; a store then must not reach bytes that a later
//   load of this block, or the scan after it, still reads. Those all lie at or
//   after i + start + 1 (the next run) or i + upto (the scan), and the store
//   ends at j + 16 <= i + start + 16 - gap. So this path runs only once the
//   gap is more than 16. Before that (the first sixteen dropped bytes of a
//   text at most) the run before a block's first dropped byte or "C[" moves
//   with memmove, which covers only that run's own bytes, and the byte path
//   takes the byte after it.
// The comment test reads the byte before i again, and finds it as it was
// read: a block store from a register ends before it unless the gap is 0
// (when the store rewrites the same bytes), a run's store ends at
// i + upto + 16 - gap < i + upto, a run's memmove ends at i + upto - gap,
// before it unless the gap is 0 (when it moves nothing), and the byte path
// writes at j < i, or at j == i the byte just read.

// Once the gap is more than 16, the kept bytes of a block are packed either
// by one store per run, as above, or, on x86 processors with SSSE3, by one
// byte shuffle of each half: a table gives, for the eight keep bits of a
// half, the lanes of its kept bytes in order, and how many there are. The
// shuffle works on the block already loaded, and the packed halves are
// stored with one 8-byte store each, so the stores end at j + 16 at most,
// before i, as a run's do.

namespace {

#if defined(__x86_64__) && defined(__SSE2__)
constexpr bool shuffleable = true;

struct halfpacks {
  std::array<std::uint64_t, 256> lanes;  // byte k: the lane of the k-th kept byte (0x80: none)
  std::array<unsigned char, 256> kept;   // how many bytes of the half are kept
};

constexpr halfpacks packs = [] {
  halfpacks table{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    std::uint64_t lanes = 0;
    unsigned count = 0;
    for (unsigned lane = 0; lane < 8; ++lane)
      if ((keep >> lane & 1u) != 0) lanes |= std::uint64_t{lane} << (8 * count++);
    for (unsigned rest = count; rest < 8; ++rest) lanes |= std::uint64_t{0x80} << (8 * rest);
    table.lanes[keep] = lanes;
    table.kept[keep] = static_cast<unsigned char>(count);
  }
  return table;
}();

// Takes the place to write, a block and its keep bits (bit k: lane k is
// kept); writes the kept bytes there in order (and garbage after them, up to
// 16 bytes in all) and gives how many were kept. The shuffle is written as
// one instruction of assembly, so that the rest of the program is compiled
// for any x86-64 processor and this path is taken only where the processor
// has it.
inline unsigned packshuffled(unsigned char* to, block16 v, unsigned keep) {
  const unsigned low = keep & 0xFFu;
  const unsigned high = keep >> 8 & 0xFFu;
  const std::uint64_t halves[2] = {packs.lanes[low], packs.lanes[high] + 0x0808080808080808u};
  block16 order;
  std::memcpy(&order, halves, sizeof order);
  asm("pshufb %1, %0" : "+x"(v) : "x"(order));
  // The second half lands at any byte: stored through memcpy, which asks
  // no alignment of it.
  const auto packed = std::bit_cast<std::array<std::uint64_t, 2>>(v);
  std::memcpy(to, &packed[0], sizeof packed[0]);
  std::memcpy(to + packs.kept[low], &packed[1], sizeof packed[1]);
  return packs.kept[low] + packs.kept[high];
}
#else
constexpr bool shuffleable = false;

inline unsigned packshuffled(unsigned char*, block16, unsigned) { return 0; }
#endif

template <blockpacking packing>
std::size_t elimcommby(std::span<unsigned char> text) {
  const std::size_t end = textend(text);
  unsigned char* s = text.data();
  std::size_t j = 0;
  std::size_t i = 0;
  while (i < end) {
    // Sixteen bytes at a time, while a block and the one after it lie
    // before the end: a block without white space or "C[" is copied whole;
    // otherwise the runs between its white-space bytes are copied with one
    // block store each, up to its first "C[", which is handled below.
    if (i + 33 <= end) {
      const block16 v = loadblock(s + i);
      const unsigned white = lanebits(whitelanes(v));
      const unsigned comment = lanebits(v == 'C') & lanebits(loadblock(s + i + 1) == '[');
      if ((white | comment) == 0) {
        storeblock(s + j, v);
        j += 16;
        i += 16;
        continue;
      }
      if (i - j > 16) {
        const unsigned upto = comment != 0 ? static_cast<unsigned>(std::countr_zero(comment)) : 16;
        if constexpr (packing == blockpacking::shuffle) {
          j += packshuffled(s + j, v, ~white & ((1u << upto) - 1));
        } else {
          unsigned drops = white & ((1u << upto) - 1);
          unsigned start = 0;
          for (; drops != 0; drops &= drops - 1) {
            const auto lane = static_cast<unsigned>(std::countr_zero(drops));
            storeblock(s + j, loadblock(s + i + start));
            j += lane - start;
            start = lane + 1;
          }
          storeblock(s + j, loadblock(s + i + start));
          j += upto - start;
        }
        i += upto;
        if (upto == 16) continue;
      } else {
        // The run before the first dropped byte or "C[" moves as a whole;
        // the byte path below takes the byte after it.
        const auto upto = static_cast<unsigned>(std::countr_zero(white | comment));
        std::memmove(s + j, s + i, upto);
        j += upto;
        i += upto;
      }
    }
    const unsigned char c = s[i];
    if (c == 'C' && i + 1 < end && s[i + 1] == '[' && (i == 0 || s[i - 1] != 'P')) {
      // A comment ends at the first ']' not preceded by a backslash; one that
      // never closes takes the rest of the text with it.
      std::size_t k = i + 2;
      for (;;) {
        k = findbyte(text, k, end, ']');
        if (k == end) break;
        if (s[k - 1] != '\\') {
          ++k;
          break;
        }
        ++k;
      }
      i = k;
      continue;
    }
    // Branch-free keep: write every byte, advance only past kept ones.
    s[j] = c;
    j += iswhite(c) ? 0u : 1u;
    ++i;
  }
  s[j++] = endmarker;
  return j;
}

}  // namespace

blockpacking fastestpacking() {
#if defined(__x86_64__) && defined(__SSE2__)
  if (__builtin_cpu_supports("ssse3")) return blockpacking::shuffle;
#endif
  return blockpacking::runs;
}

std::size_t elimcommwith(std::span<unsigned char> text, blockpacking packing) {
  if (shuffleable && packing == blockpacking::shuffle && fastestpacking() == packing)
    return elimcommby<blockpacking::shuffle>(text);
  return elimcommby<blockpacking::runs>(text);
}

std::size_t elimcomm(std::span<unsigned char> text) {
  return elimcommwith(text, blockpacking::shuffle);
}
