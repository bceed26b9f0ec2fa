#include "reduce/elimextra.h"

#include <cstring>

#include "common/markedtext.h"

// In place: the write position j never passes the read position i, and every
// byte is read before anything is written over it. A kept node may lie less
// than its length ahead of where it goes, so a long node moves with memmove
// and a common one through a local copy (which the compiler keeps in
// registers, where memmove would be a call).

namespace {

// Takes a place, a source and a count (a constant); copies the bytes through
// a local buffer, so that the two may overlap.
template <std::size_t count>
void movesmall(unsigned char* to, const unsigned char* from) {
  unsigned char bytes[count];
  std::memcpy(bytes, from, count);
  std::memcpy(to, bytes, count);
}

}  // namespace

std::size_t elimextra(std::span<unsigned char> text) {
  const std::size_t end = textend(text);
  unsigned char* s = text.data();
  unsigned char* d = s;
  std::size_t j = 0;
  std::size_t i = 0;
  while (i < end) {
    const unsigned char c = s[i];
    // The common move nodes, ;B[PD] and ;W[], in one step each.
    if (c == ';' && i + 6 <= end && (s[i + 1] == 'B' || s[i + 1] == 'W') && s[i + 2] == '[') {
      if (s[i + 3] == ']') {
        movesmall<4>(d + j, s + i);
        j += 4;
        i += 4;
        continue;
      }
      if (s[i + 4] != ']' && s[i + 5] == ']') {
        movesmall<6>(d + j, s + i);
        j += 6;
        i += 6;
        continue;
      }
    }
    if (c == '[') {
      // A value cut short by the end of the text ends the scan.
      i = findbyte(text, i + 1, end, ']') + 1;
    } else if (c == '(' || c == ')') {
      d[j++] = c;
      ++i;
    } else if (c == ';' && i + 1 < end && (s[i + 1] == 'B' || s[i + 1] == 'W')) {
      // ';', the letter and the byte after it go unexamined; the node runs to
      // the next ']' after them, or to the end of a truncated text.
      const std::size_t from = i;
      const std::size_t stop = i + 2 >= end ? end : findbyte(text, i + 3, end, ']');
      const std::size_t to = stop < end ? stop + 1 : end;
      std::memmove(d + j, s + from, to - from);
      j += to - from;
      i = to;
    } else {
      ++i;
    }
  }
  d[j++] = endmarker;
  return j;
}
