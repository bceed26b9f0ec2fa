#include "facts/firstmovenode.h"

#include <bit>

#include "common/bytevector.h"
#include "common/markedtext.h"

std::size_t firstmovenode(std::span<const unsigned char> text, std::size_t end) {
  const unsigned char* s = text.data();
  std::size_t i = 0;
  // Sixteen places at a time, while the two bytes after the last of them lie
  // before the end; then one at a time.
  for (; i + 18 <= end; i += 16) {
    const block16 next = loadblock(s + i + 1);
    const unsigned hits = lanebits((loadblock(s + i) == ';') & ((next == 'B') | (next == 'W')) &
                                   (loadblock(s + i + 2) == '['));
    if (hits != 0) return i + static_cast<unsigned>(std::countr_zero(hits));
  }
  for (; i < end; ++i)
    if (matchat(text, end, i, ";B[") || matchat(text, end, i, ";W[")) return i;
  return end;
}
