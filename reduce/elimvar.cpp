#include "reduce/elimvar.h"

#include "common/markedtext.h"

std::size_t elimvar(std::span<const unsigned char> text,
                    std::span<unsigned char> scratch) {
  const std::size_t end = textend(text);
  const unsigned char* s = text.data();
  unsigned char* d = scratch.data();
  std::size_t j = 0;
  // Whether the last byte kept (parentheses included) was ')': a '(' right
  // after it opens a later sibling, which goes whole. After a deletion the
  // kept ')' again precedes what follows, so a run of siblings all go.
  bool afterclose = false;
  std::size_t i = 0;
  while (i < end) {
    const unsigned char c = s[i];
    if (c == '(' && afterclose) {
      // Skip through the matching ')', or through the end if it never closes.
      std::size_t depth = 1;
      ++i;
      while (i < end && depth > 0) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')') --depth;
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
