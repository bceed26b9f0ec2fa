#include "reduce/elimvar.h"

#include "common/bytevector.h"
#include "common/markedtext.h"

// Why the sixteen-byte stores are safe. A block is stored whole at the write
// position j before it is known how many of its bytes are kept (all of them
// up to the first parenthesis); the bytes after those are garbage that later
// stores or the end marker cover, or that lie past the length returned. The
// write position never passes the read position i, since every byte is
// written at most once for each byte read, and the block path runs only
// while i + 16 <= end: a store ends at j + 16 <= i + 16 <= end, inside the
// scratch buffer, which is as large as the text.

std::size_t elimvar(std::span<const unsigned char> text, std::span<unsigned char> scratch) {
  const std::size_t end = textend(text);
  const unsigned char* s = text.data();
  unsigned char* d = scratch.data();
  std::size_t j = 0;
  // Whether the last byte kept (parentheses included) was ')': a '(' right
  // after it opens a later sibling, which goes whole. After a deletion the
  // kept ')' again precedes what follows, so a run of siblings all go.
  bool afterclose = false;
  std::size_t i = 0;
  while (i < end) {
    // Runs without parentheses are copied sixteen bytes at a time, up to
    // the first parenthesis, which is then handled below.
    if (i + 16 <= end) {
      const block16 v = loadblock(s + i);
      const block16 paren = (v == '(') | (v == ')');
      storeblock(d + j, v);
      if (!anyset(paren)) {
        j += 16;
        i += 16;
        afterclose = false;
        continue;
      }
      const unsigned k = firstset(paren);
      if (k > 0) afterclose = false;
      j += k;
      i += k;
    }
    const unsigned char c = s[i];
    if (c == '(' && afterclose) {
      // Skip through the matching ')', or through the end if it never closes.
      std::size_t depth = 1;
      ++i;
      while (i < end && depth > 0) {
        // Branch-free, so that the mix of brackets costs no mispredictions.
        depth = depth + (s[i] == '(' ? 1u : 0u) - (s[i] == ')' ? 1u : 0u);
        ++i;
      }
      continue;
    }
    if (c == '(' || c == ')') {
      afterclose = c == ')';
    } else {
      d[j++] = c;
      afterclose = false;
    }
    ++i;
  }
  d[j++] = endmarker;
  return j;
}
