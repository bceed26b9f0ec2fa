/*
 * Collects setup stones and moves as pairs of raw coordinate bytes appended to the caller's
 * vector. The setup reader looks only before the first move node and takes one property's run of
 * two-byte values. The move reader walks the nodes from the start of its text, flipping the
 * expected colour after each, and undoes its own additions on a refusal.
 */
#include "facts/getpoints.h"

#include <cstddef>
#include <string_view>

#include "common/markedtext.h"
#include "facts/firstmovenode.h"

// Both readers follow their line-writing twins step for step; the tests hold
// them to it on every record they know.

void getsetuppoints(std::span<const unsigned char> text, int colour,
                    std::vector<unsigned char>& out) {
  const std::size_t end = textend(text);
  const std::size_t limit = firstmovenode(text, end);
  const std::string_view before(reinterpret_cast<const char*>(text.data()), limit);
  const std::size_t at = before.find(colour == 0 ? "AB[" : "AW[");
  if (at == std::string_view::npos) return;
  // Starts at the '[' and stops at the first value that is not two bytes: AB[DD][DDD][PP] gives DD
  // alone.
  for (std::size_t k = at + 2; k + 3 < end && text[k] == '[' && text[k + 3] == ']'; k += 4) {
    out.push_back(text[k + 1]);
    out.push_back(text[k + 2]);
  }
}

int getmovepoints(std::span<const unsigned char> text, int firstplayer,
                  std::vector<unsigned char>& out) {
  constexpr unsigned char colours[] = {'B', 'W'};
  const std::size_t end = textend(text);
  const std::size_t start = out.size();
  int expected = firstplayer == 0 ? 0 : 1;
  std::size_t i = 0;
  while (i < end && text[i] == ';') {
    const unsigned char letter = colours[expected];
    if (byteat(text, end, i + 1) != letter || byteat(text, end, i + 2) != '[') {
      out.resize(start);
      return 1;
    }
    const unsigned char first = byteat(text, end, i + 3);
    const unsigned char second = byteat(text, end, i + 4);
    // A pass, ";B[]", is four bytes long, a point move six.
    if (first == ']') {
      out.push_back(passbyte);
      out.push_back(passbyte);
      i += 4;
    } else if (second != ']' && byteat(text, end, i + 5) == ']') {
      out.push_back(first);
      out.push_back(second);
      i += 6;
    } else {
      out.resize(start);
      return 1;
    }
    expected = 1 - expected;
  }
  return 0;
}
