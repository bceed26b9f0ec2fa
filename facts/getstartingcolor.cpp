#include "facts/getstartingcolor.h"

#include <cstddef>
#include <cstring>

#include "common/markedtext.h"

int getstartingcolor(std::span<const unsigned char> text) {
  const std::size_t end = textend(text);
  const unsigned char* s = text.data();
  std::size_t i = 0;
  while (i < end) {
    const void* hit = std::memchr(s + i, ';', end - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - s);
    if (matchat(text, end, i, ";B[")) return 0;
    if (matchat(text, end, i, ";W[")) return 1;
    ++i;
  }
  return -1;
}
