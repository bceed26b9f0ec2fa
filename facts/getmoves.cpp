#include "facts/getmoves.h"

#include <cstddef>
#include <cstring>

#include "common/markedtext.h"
#include "facts/pointline.h"

int getmoves(std::span<const unsigned char> text, std::string& out, int firstplayer) {
  constexpr char colours[] = "BW";
  const std::size_t end = textend(text);
  const std::size_t start = out.size();
  // Lines gather in a small block that is appended whole when nearly full,
  // sparing a string append per move.
  char block[4096];
  std::size_t used = 0;
  int expected = firstplayer == 0 ? 0 : 1;
  std::size_t i = 0;
  while (i < end && text[i] == ';') {
    const auto letter = static_cast<unsigned char>(colours[expected]);
    // Bytes past the end read as the end marker, which matches nothing.
    unsigned char node[6];
    if (i + 6 <= end) {
      std::memcpy(node, &text[i], 6);
    } else {
      for (std::size_t k = 0; k < 6; ++k) node[k] = byteat(text, end, i + k);
    }
    // A point move, the common case, is told by a single branch (the tests
    // combine without short-circuit).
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
    if (used > sizeof block - maxpointline) {
      out.append(block, used);
      used = 0;
    }
    expected = 1 - expected;
  }
  out.append(block, used);
  // The last line goes without its line end; an empty main line has none.
  if (out.size() > start) out.resize(out.size() - 2);
  return 0;
}
