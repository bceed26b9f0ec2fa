#include "reduce/elimvar.h"

#include <bit>
#include <cstring>

#include "common/bytevector.h"
#include "common/markedtext.h"

// Why the sixteen-byte stores are safe in place. The write position j never
// passes the read position i, since every byte is written at most once for
// each byte read, and the gap i - j (the bytes dropped so far) never shrinks.
// The block path runs only while i + 16 <= end, so its load at i lies inside
// the text. A block without parentheses is stored whole at j from the
// register it was loaded into: the store ends at j + 16 <= i + 16 and covers
// only bytes that load read, so it is safe with any gap, even the single byte
// of a long main line after its first parenthesis is dropped. A block with a
// parenthesis at lane k keeps only its first k bytes, and the scan goes on
// reading at i + k: a whole store would end at j + 16, past i + k unless the
// gap is at least 16, so only then is the block stored whole (the bytes after
// the first k are garbage that later stores or the end marker cover, or that
// lie past the length returned); with a smaller gap the k bytes move with
// memmove. The byte path writes at j <= i and reads only at i and after.

std::size_t elimvar(std::span<unsigned char> text) {
  const std::size_t end = textend(text);
  unsigned char* s = text.data();
  unsigned char* d = s;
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
      if (!anyset(paren)) {
        storeblock(d + j, v);
        j += 16;
        i += 16;
        afterclose = false;
        continue;
      }
      const unsigned k = firstset(paren);
      if (i - j >= 16)
        storeblock(d + j, v);
      else
        std::memmove(d + j, s + i, k);
      if (k > 0) afterclose = false;
      j += k;
      i += k;
    }
    const unsigned char c = s[i];
    if (c == '(' && afterclose) {
      // Skip through the matching ')', or through the end if it never
      // closes: sixteen bytes at a time, visiting only their parentheses. A
      // '(' right after that ')' opens the next later sibling, so the skip
      // goes on through it, and a run of siblings goes in one scan.
      std::size_t depth = 1;
      ++i;
      bool closed = false;
      while (!closed && i + 16 <= end) {
        const block16 v = loadblock(s + i);
        const unsigned opens = lanebits(v == '(');
        unsigned both = opens | lanebits(v == ')');
        unsigned through = 16;
        for (; both != 0; both &= both - 1) {
          const auto lane = static_cast<unsigned>(std::countr_zero(both));
          depth = depth + ((opens >> lane) & 1u) * 2 - 1;
          if (depth == 0 && byteat(text, end, i + lane + 1) != '(') {
            through = lane + 1;
            closed = true;
            break;
          }
        }
        i += through;
      }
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
