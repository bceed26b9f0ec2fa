#include "facts/getmoves.h"

#include <cstddef>
#include <cstring>

#include "common/bytevector.h"
#include "common/markedtext.h"
#include "facts/pointline.h"

namespace {

// The lanes of a block that starts at a node and holds two six-byte point
// nodes: ';', the letter, '[' and ']' of each, which must equal the pattern,
// and the four coordinates, which must be codes of two digits other than ']'.
constexpr unsigned fixedlanes = 0b1001'1110'0111;
constexpr unsigned coordinatelanes = 0b0110'0001'1000;

// Takes the colour to move (0 Black, 1 White); gives the block of two
// alternating point nodes from that colour, ";B[..];W[..", with zeros in the
// lanes that are not compared.
block16 twonodes(int expected) {
  const unsigned char first = expected == 0 ? 'B' : 'W';
  const unsigned char second = expected == 0 ? 'W' : 'B';
  return block16{';', first, '[', 0, 0, ']', ';', second, '[', 0, 0, ']', 0, 0, 0, 0};
}

// Takes the place of a node with 28 bytes of text from it and a pattern
// from twonodes; true when the four nodes there are point nodes of the
// pattern's alternating colours whose codes all have two digits. Two
// overlapping blocks, each holding two of the nodes.
inline bool isfourpointnodes(const unsigned char* at, block16 pattern) {
  const block16 v = loadblock(at);
  const block16 w = loadblock(at + 12);
  const unsigned same = lanebits(v == pattern) & lanebits(w == pattern);
  const unsigned coordinates =
      lanebits(((v - 10) < 90) & (v != ']')) & lanebits(((w - 10) < 90) & (w != ']'));
  return ((same & fixedlanes) | (coordinates & coordinatelanes)) == (fixedlanes | coordinatelanes);
}

// Takes a place with room for eight bytes and a point's two coordinates,
// both codes of two digits; writes its point line there (six bytes, the two
// after them left unspecified) with one store.
inline void puttwodigitline(char* at, unsigned char first, unsigned char second) {
  char line[8];
  std::memcpy(line, &digitpairs[2u * first], 2);
  std::memcpy(line + 2, &digitpairs[2u * second], 2);
  line[4] = '\r';
  line[5] = '\n';
  line[6] = 0;
  line[7] = 0;
  std::memcpy(at, line, sizeof line);
}

}  // namespace

int getmoves(std::span<const unsigned char> text, std::string& out, int firstplayer) {
  constexpr char colours[] = "BW";
  const std::size_t end = textend(text);
  const unsigned char* s = text.data();
  const std::size_t start = out.size();
  // Lines gather in a small block that is appended whole when nearly full,
  // sparing a string append per move; it always keeps room for one step.
  char block[4096];
  constexpr std::size_t room = 56;
  std::size_t used = 0;
  int expected = firstplayer == 0 ? 0 : 1;
  const block16 pattern[2] = {twonodes(0), twonodes(1)};
  std::size_t i = 0;
  while (i < end && s[i] == ';') {
    // Eight or four point moves of the expected colours, all codes of two
    // digits (every letter's), told by block compares and written with one
    // store each; the blocks end before the end marker.
    std::size_t run = 0;
    if (i + 52 <= end && isfourpointnodes(s + i, pattern[expected]))
      run = isfourpointnodes(s + i + 24, pattern[expected]) ? 8 : 4;
    else if (i + 28 <= end && isfourpointnodes(s + i, pattern[expected]))
      run = 4;
    if (run > 0) {
      for (std::size_t k = 0; k < run; ++k)
        puttwodigitline(block + used + 6 * k, s[i + 6 * k + 3], s[i + 6 * k + 4]);
      used += 6 * run;
      i += 6 * run;
    } else {
      const auto letter = static_cast<unsigned char>(colours[expected]);
      // Bytes past the end read as the end marker, which matches nothing.
      unsigned char node[6];
      if (i + 6 <= end) {
        std::memcpy(node, &s[i], 6);
      } else {
        for (std::size_t k = 0; k < 6; ++k) node[k] = byteat(text, end, i + k);
      }
      // A point move, the common case, is told by a single branch (the
      // tests combine without short-circuit).
      bool accepted = (node[1] == letter) & (node[2] == '[') & (node[3] != ']') & (node[4] != ']') &
                      (node[5] == ']');
      if (accepted) {
        used += putpointline(block + used, node[3], node[4]);
        i += 6;
      } else if (node[1] == letter && node[2] == '[' && node[3] == ']') {
        std::memcpy(block + used, "0\r\n", 3);
        used += 3;
        i += 4;
        accepted = true;
      }
      if (!accepted) {
        out.resize(start);
        return 1;
      }
      expected = 1 - expected;
    }
    if (used > sizeof block - room) {
      out.append(block, used);
      used = 0;
    }
  }
  out.append(block, used);
  // The last line goes without its line end; an empty main line has none.
  if (out.size() > start) out.resize(out.size() - 2);
  return 0;
}
