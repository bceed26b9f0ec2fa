#include "reduce/elimvar.h"

#include <bit>
#include <cstring>

#include "common/bytevector.h"
#include "common/markedtext.h"

// Why the sixteen-byte stores are safe in place. The write position j never
// passes the read position i, since every byte is written at most once for
// each byte read, and the gap i - j (the bytes dropped so far) never shrinks.
// Every load lies inside the text: the block path loads at i only while
// i + 16 <= end, and at i + start (start <= 16) only while i + 32 <= end.
// - A block without parentheses (or four of them, all loaded before any is
//   stored) is stored whole at j from the register it was loaded into: the
//   store ends at j + 16 <= i + 16 and covers only bytes that load read, so
//   it is safe with any gap, even the single byte of a long main line after
//   its first parenthesis is dropped.
// - A block with parentheses keeps the runs between them, and the scan goes
//   on reading after each: in the block (the next run's load at i + start)
//   or at the sibling it stops at. Once the gap is at least 16, each run is
//   stored whole from its own load at i + start, a store ending at
//   j + 16 <= i + start, before anything still to be read; the bytes after
//   the run are garbage that later stores or the end marker cover, or that
//   lie past the length returned. With a smaller gap (only until sixteen
//   bytes have been dropped) the bytes before the first parenthesis move
//   with moveshort (all loaded before any is stored, nothing stored past
//   them) and the parenthesis goes by the byte path.
// The byte path writes at j <= i and reads only at i and after, and the skip
// of a later sibling only reads.

namespace {

// Takes a place, a source and a count below sixteen; copies the bytes with
// two loads of whole words before two stores, so that the two may overlap
// and nothing past the count is written: memmove for the short runs of a
// main line whose gap is small, without its call.
inline void moveshort(unsigned char* to, const unsigned char* from, std::size_t count) {
  const auto twice = [&]<std::size_t size>() {
    unsigned char head[size];
    unsigned char tail[size];
    std::memcpy(head, from, size);
    std::memcpy(tail, from + count - size, size);
    std::memcpy(to, head, size);
    std::memcpy(to + count - size, tail, size);
  };
  if (count >= 8) {
    twice.template operator()<8>();
  } else if (count >= 4) {
    twice.template operator()<4>();
  } else if (count >= 2) {
    twice.template operator()<2>();
  } else if (count == 1) {
    to[0] = from[0];
  }
}

}  // namespace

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
        // A long run goes on 64 bytes at a time, all four blocks loaded
        // before any is stored.
        while (i + 64 <= end) {
          const block16 v0 = loadblock(s + i);
          const block16 v1 = loadblock(s + i + 16);
          const block16 v2 = loadblock(s + i + 32);
          const block16 v3 = loadblock(s + i + 48);
          const block16 opens = (v0 == '(') | (v1 == '(') | (v2 == '(') | (v3 == '(');
          const block16 closes = (v0 == ')') | (v1 == ')') | (v2 == ')') | (v3 == ')');
          if (anyset(opens | closes)) break;
          storeblock(d + j, v0);
          storeblock(d + j + 16, v1);
          storeblock(d + j + 32, v2);
          storeblock(d + j + 48, v3);
          j += 64;
          i += 64;
        }
        continue;
      }
      if (i - j >= 16 && i + 32 <= end) {
        // Every parenthesis of the block in turn, the runs between them
        // stored from memory with one block each, until a later sibling
        // opens; see above for why the stores are safe.
        const unsigned opens = lanebits(v == '(');
        unsigned parens = lanebits(paren);
        unsigned start = 0;
        bool sibling = false;
        for (; parens != 0; parens &= parens - 1) {
          const auto lane = static_cast<unsigned>(std::countr_zero(parens));
          if (lane > start) {
            storeblock(d + j, loadblock(s + i + start));
            j += lane - start;
            afterclose = false;
          }
          const bool open = ((opens >> lane) & 1u) != 0;
          if (open && afterclose) {
            start = lane;
            sibling = true;
            break;
          }
          afterclose = !open;
          start = lane + 1;
        }
        if (!sibling) {
          storeblock(d + j, loadblock(s + i + start));
          if (start < 16) afterclose = false;
          j += 16 - start;
          i += 16;
          continue;
        }
        i += start;
      } else {
        const unsigned k = firstset(paren);
        if (i - j >= 16)
          storeblock(d + j, v);
        else
          moveshort(d + j, s + i, k);
        if (k > 0) afterclose = false;
        j += k;
        i += k;
      }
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
