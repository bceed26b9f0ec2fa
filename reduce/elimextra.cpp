#include "reduce/elimextra.h"

#include <array>
#include <cstring>

#include "common/bytevector.h"
#include "common/markedtext.h"

// In place: the write position j never passes the read position i, and every
// byte is read before anything is written over it. A kept node may lie less
// than its length ahead of where it goes, so a long node moves with memmove
// and a common one through a local copy (which the compiler keeps in
// registers, where memmove would be a call). A run of eight point nodes is
// loaded whole into three blocks before they are stored, so that it is safe
// at any distance.

namespace {

// Takes a place, a source and a count (a constant); copies the bytes through
// a local buffer, so that the two may overlap.
template <std::size_t count>
void movesmall(unsigned char* to, const unsigned char* from) {
  unsigned char bytes[count];
  std::memcpy(bytes, from, count);
  std::memcpy(to, bytes, count);
}

// Eight six-byte point nodes, 48 bytes: each ';', a letter, '[', two bytes
// other than ']', then ']'. Per byte of the 48, what must stand there in the
// lanes of ';', '[' and ']' (0 elsewhere), and 0xFF in the lanes of each kind.
struct nodelanes {
  std::array<unsigned char, 48> fixed;
  std::array<unsigned char, 48> isfixed;
  std::array<unsigned char, 48> isletter;
  std::array<unsigned char, 48> isvalue;
};

constexpr nodelanes eightnodes = [] {
  nodelanes lanes{};
  constexpr unsigned char node[] = ";?[??]";
  for (std::size_t k = 0; k < 48; ++k) {
    const std::size_t at = k % 6;
    const bool fixed = at == 0 || at == 2 || at == 5;
    lanes.fixed[k] = fixed ? node[at] : 0;
    lanes.isfixed[k] = fixed ? 0xFF : 0;
    lanes.isletter[k] = at == 1 ? 0xFF : 0;
    lanes.isvalue[k] = at == 3 || at == 4 ? 0xFF : 0;
  }
  return lanes;
}();

// Takes a block of the 48 bytes and its place among them (0, 16 or 32);
// gives 0xFF in its lanes that fit the run of point nodes.
inline block16 nodefit(block16 v, std::size_t at) {
  const block16 letter = (v == 'B') | (v == 'W');
  return ((v == loadblock(&eightnodes.fixed[at])) & loadblock(&eightnodes.isfixed[at])) |
         (letter & loadblock(&eightnodes.isletter[at])) |
         ((v != ']') & loadblock(&eightnodes.isvalue[at]));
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
    if (c == ';' && i + 48 <= end && s[i + 6] == ';' &&
        ((s[i + 18] == ';') & (s[i + 30] == ';') & (s[i + 42] == ';'))) {
      // Eight point nodes at once, kept whole: looked for only where every
      // other one of them may start.
      const block16 v0 = loadblock(s + i);
      const block16 v1 = loadblock(s + i + 16);
      const block16 v2 = loadblock(s + i + 32);
      if (lanebits(nodefit(v0, 0) & nodefit(v1, 16) & nodefit(v2, 32)) == 0xFFFF) {
        storeblock(d + j, v0);
        storeblock(d + j + 16, v1);
        storeblock(d + j + 32, v2);
        j += 48;
        i += 48;
        continue;
      }
    }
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
      i = findnearbyte(text, i + 1, end, ']') + 1;
    } else if (c == '(' || c == ')') {
      d[j++] = c;
      ++i;
    } else if (c == ';' && i + 1 < end && (s[i + 1] == 'B' || s[i + 1] == 'W')) {
      // ';', the letter and the byte after it go unexamined; the node runs to
      // the next ']' after them, or to the end of a truncated text.
      const std::size_t from = i;
      const std::size_t stop = i + 2 >= end ? end : findnearbyte(text, i + 3, end, ']');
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
