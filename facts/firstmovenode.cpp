#include "facts/firstmovenode.h"

#include "common/markedtext.h"

std::size_t firstmovenode(std::span<const unsigned char> text, std::size_t end) {
  for (std::size_t i = findbyte(text, 0, end, ';'); i < end; i = findbyte(text, i + 1, end, ';'))
    if (matchat(text, end, i, ";B[") || matchat(text, end, i, ";W[")) return i;
  return end;
}
