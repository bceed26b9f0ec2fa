// The main-line selection written the plain way: delete the first later
// sibling, rescan from the start, repeat; then drop the parentheses. Slow
// (variations times length) and obviously right; the fast one is checked
// against it by the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <vector>

#include "common/markedtext.h"

// Takes a marked text; gives the main-line text, end marker included.
inline std::vector<unsigned char> elimvarreference(std::vector<unsigned char> t) {
  t.resize(textend(t));
  for (;;) {
    std::size_t p = 0;
    while (p + 1 < t.size() && !(t[p] == ')' && t[p + 1] == '(')) ++p;
    if (p + 1 >= t.size()) break;
    const std::size_t open = p + 1;
    std::size_t k = open + 1;
    std::size_t depth = 1;
    while (k < t.size() && depth > 0) {
      if (t[k] == '(')
        ++depth;
      else if (t[k] == ')')
        --depth;
      ++k;
    }
    t.erase(t.begin() + static_cast<std::ptrdiff_t>(open),
            t.begin() + static_cast<std::ptrdiff_t>(k));
  }
  std::vector<unsigned char> out;
  for (unsigned char c : t)
    if (c != '(' && c != ')') out.push_back(c);
  out.push_back(endmarker);
  return out;
}
