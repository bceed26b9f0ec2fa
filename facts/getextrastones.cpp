#include "facts/getextrastones.h"

#include <bit>
#include <cstddef>

#include "common/bytevector.h"
#include "common/markedtext.h"
#include "facts/firstmovenode.h"
#include "facts/pointline.h"

namespace {

// Takes a text, a limit within it and the property's letter; gives the index
// of the first "A", letter, "[" that starts before the limit, or the limit:
// sixteen places at a time while the block's bytes and the two after them
// lie before the limit, then one at a time.
std::size_t findproperty(std::span<const unsigned char> text, std::size_t limit,
                         unsigned char letter) {
  const unsigned char* s = text.data();
  std::size_t i = 0;
  for (; i + 18 <= limit; i += 16) {
    const unsigned hits = lanebits((loadblock(s + i) == 'A') & (loadblock(s + i + 1) == letter) &
                                   (loadblock(s + i + 2) == '['));
    if (hits != 0) return i + static_cast<unsigned>(std::countr_zero(hits));
  }
  // Only a property before the limit counts, and one that starts there also
  // ends there (the limit is a node's ';' or the end, neither letter nor
  // bracket), so matching against the limit finds the same.
  const unsigned char pattern[] = {'A', letter, '['};
  for (; i < limit; ++i)
    if (i + 3 <= limit && s[i] == pattern[0] && s[i + 1] == pattern[1] && s[i + 2] == pattern[2])
      return i;
  return limit;
}

}  // namespace

void getextrastones(std::span<const unsigned char> text, std::string& out, int colour) {
  getextrastones(text, firstmovenode(text, textend(text)), out, colour);
}

void getextrastones(std::span<const unsigned char> text, std::size_t firstmove, std::string& out,
                    int colour) {
  const std::size_t end = textend(text);
  const std::size_t at = findproperty(text, firstmove, colour == 0 ? 'B' : 'W');
  if (at == firstmove) return;
  // Lines gather in a small block that is appended whole when nearly full,
  // sparing a string append per stone.
  char block[256];
  std::size_t used = 0;
  for (std::size_t k = at + 2; k + 3 < end && text[k] == '[' && text[k + 3] == ']'; k += 4) {
    used += putpointline(block + used, text[k + 1], text[k + 2]);
    if (used > sizeof block - maxpointline) {
      out.append(block, used);
      used = 0;
    }
  }
  out.append(block, used);
}
