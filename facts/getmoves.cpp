#include "facts/getmoves.h"

#include <cstddef>

#include "common/markedtext.h"
#include "facts/pointline.h"

int getmoves(std::span<const unsigned char> text, std::string& out,
             int firstplayer, std::FILE* refusal) {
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
    bool accepted = false;
    if (byteat(text, end, i + 1) == static_cast<unsigned char>(colours[expected]) &&
        byteat(text, end, i + 2) == '[') {
      if (byteat(text, end, i + 3) == ']') {
        block[used++] = '0';
        block[used++] = '\r';
        block[used++] = '\n';
        i += 4;
        accepted = true;
      } else if (byteat(text, end, i + 4) != ']' && byteat(text, end, i + 5) == ']') {
        used += putpointline(block + used, text[i + 3], text[i + 4]);
        i += 6;
        accepted = true;
      }
    }
    if (!accepted) {
      if (refusal != nullptr) std::fputc(text[i], refusal);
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
