// Sixteen-byte blocks for the scans that want to pass over long runs of
// ordinary bytes at once: the compiler's portable vector extension (GCC and
// Clang), with unaligned loads and stores through memcpy.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/markedtext.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

typedef unsigned char block16 __attribute__((vector_size(16)));

inline block16 loadblock(const unsigned char* p) {
  block16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeblock(unsigned char* p, block16 v) { std::memcpy(p, &v, sizeof v); }

// Takes a block of bytes; gives 0xFF in the lanes that hold white space (the
// bytes for which iswhite holds), 0 elsewhere.
inline block16 whitelanes(block16 v) { return (v == ' ') | ((v - '\t') < 5); }

// Takes a block of lane masks (0 or 0xFF); true when any lane is set.
inline bool anyset(block16 mask) {
  std::uint64_t half[2];
  std::memcpy(half, &mask, sizeof half);
  return (half[0] | half[1]) != 0;
}

// Takes a block of lane masks (0 or 0xFF) with at least one set; gives the
// index of the first set lane, the lane of the lowest address.
inline unsigned firstset(block16 mask) {
  std::uint64_t half[2];
  std::memcpy(half, &mask, sizeof half);
  if constexpr (std::endian::native == std::endian::little) {
    return half[0] != 0 ? static_cast<unsigned>(std::countr_zero(half[0])) / 8
                        : 8 + static_cast<unsigned>(std::countr_zero(half[1])) / 8;
  } else {
    return half[0] != 0 ? static_cast<unsigned>(std::countl_zero(half[0])) / 8
                        : 8 + static_cast<unsigned>(std::countl_zero(half[1])) / 8;
  }
}

// Takes a block of lane masks (0 or 0xFF); gives one bit per lane, bit k
// for lane k (the lane of the k-th lowest address). One instruction where
// the processor has it (SSE2's pmovmskb), else a multiply per half.
inline unsigned lanebits(block16 mask) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(mask)));
#else
  std::uint64_t half[2];
  std::memcpy(half, &mask, sizeof half);
  // Gathers the top bit of each byte into the top byte, lowest lane first.
  constexpr std::uint64_t gather = 0x0002040810204081u;
  constexpr std::uint64_t tops = 0x8080808080808080u;
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<unsigned>(((half[0] & tops) * gather) >> 56) |
           static_cast<unsigned>(((half[1] & tops) * gather) >> 56) << 8;
  } else {
    unsigned bits = 0;
    unsigned char lanes[16];
    std::memcpy(lanes, &mask, sizeof lanes);
    for (unsigned k = 0; k < 16; ++k) bits |= (lanes[k] & 1u) << k;
    return bits;
  }
#endif
}

// Takes a text, a start, an end and a byte; gives the index of the first
// such byte at or after from and before end, or end when there is none, as
// findbyte does. For the searches that mostly end within a few bytes: the
// first 32 bytes go by blocks, without a call; memchr takes the rest.
inline std::size_t findnearbyte(std::span<const unsigned char> text, std::size_t from,
                                std::size_t end, unsigned char c) {
  for (unsigned k = 0; k < 2 && from + 16 <= end; ++k, from += 16) {
    const unsigned hits = lanebits(loadblock(text.data() + from) == c);
    if (hits != 0) return from + static_cast<unsigned>(std::countr_zero(hits));
  }
  return findbyte(text, from, end, c);
}
