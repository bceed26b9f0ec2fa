#include "reduce/elimcomm.h"

#include <bit>
#include <cstring>

#include "common/bytevector.h"
#include "common/markedtext.h"

// Why the sixteen-byte stores are safe. Every store writes a whole block at
// the write position j, though only the bytes up to the next dropped byte
// count; the rest is garbage that the next store or the end marker covers,
// or that lies past the length returned. The write position never passes
// the read position (a byte is written at most once for each byte read), so
// a store at j reaches at most j + 16 <= i + 16 bytes into the destination,
// and the block path runs only while i + 33 <= end: every store ends before
// the source's end, and the destination is as large as the source. The
// loads at i and i + 1 stay inside the source for the same reason.

std::size_t elimcomm(std::span<const unsigned char> src, std::span<unsigned char> dst) {
  const std::size_t end = textend(src);
  const unsigned char* s = src.data();
  unsigned char* d = dst.data();
  std::size_t j = 0;
  std::size_t i = 0;
  while (i < end) {
    // Sixteen bytes at a time, while a block and the one after it lie
    // before the end: a block without white space or "C[" is copied whole;
    // otherwise the runs between its white-space bytes are copied with one
    // block store each, up to its first "C[", which is handled below.
    if (i + 33 <= end) {
      const block16 v = loadblock(s + i);
      const block16 next = loadblock(s + i + 1);
      const block16 white = whitelanes(v);
      const block16 comment = (v == 'C') & (next == '[');
      if (!anyset(white | comment)) {
        storeblock(d + j, v);
        j += 16;
        i += 16;
        continue;
      }
      const unsigned upto = anyset(comment) ? firstset(comment) : 16;
      unsigned drops = lanebits(white) & ((1u << upto) - 1);
      unsigned start = 0;
      for (; drops != 0; drops &= drops - 1) {
        const auto lane = static_cast<unsigned>(std::countr_zero(drops));
        storeblock(d + j, loadblock(s + i + start));
        j += lane - start;
        start = lane + 1;
      }
      storeblock(d + j, loadblock(s + i + start));
      j += upto - start;
      i += upto;
      if (upto == 16) continue;
    }
    const unsigned char c = s[i];
    if (c == 'C' && i + 1 < end && s[i + 1] == '[' && (i == 0 || s[i - 1] != 'P')) {
      // A comment ends at the first ']' not preceded by a backslash; one that
      // never closes takes the rest of the text with it.
      std::size_t k = i + 2;
      for (;;) {
        k = findbyte(src, k, end, ']');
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
    d[j] = c;
    j += iswhite(c) ? 0u : 1u;
    ++i;
  }
  d[j++] = endmarker;
  return j;
}
