/*
 * Looks up the first move node and tells its colour from the byte after the ';'.
 */
#include "facts/getstartingcolor.h"

#include <cstddef>

#include "common/markedtext.h"
#include "facts/firstmovenode.h"

int getstartingcolor(std::span<const unsigned char> text) {
  const std::size_t end = textend(text);
  const std::size_t node = firstmovenode(text, end);
  if (node == end) return -1;
  return text[node + 1] == 'B' ? 0 : 1;
}
