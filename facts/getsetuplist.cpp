/*
 * Gathers one colour's setup stones from each matching property that starts before the first move
 * node. An outer search finds the properties, and an inner loop walks each one's values, appending
 * points and expanding rectangles.
 */
#include "facts/getsetuplist.h"

#include <algorithm>
#include <string_view>

#include "common/markedtext.h"

void getsetuplist(std::span<const unsigned char> text, std::size_t firstmove, int colour,
                  std::vector<unsigned char>& out) {
  const std::size_t end = textend(text);
  const std::string_view before(reinterpret_cast<const char*>(text.data()),
                                std::min(firstmove, end));
  const std::string_view name = colour == 0 ? "AB[" : "AW[";
  for (std::size_t at = before.find(name); at != std::string_view::npos;) {
    std::size_t k = at + 2;
    while (k < end && text[k] == '[') {
      // Two bytes and a ']' are a point whatever the bytes, as the setup
      // stones of the .csv are read.
      if (k + 3 < end && text[k + 3] == ']') {
        out.push_back(text[k + 1]);
        out.push_back(text[k + 2]);
        k += 4;
        continue;
      }
      // A backslash takes the next byte with it, so an escaped ']' does not close the value.
      std::size_t close = k + 1;
      while (close < end && text[close] != ']') close += text[close] == '\\' ? 2u : 1u;
      // Points already appended stay.
      if (close >= end) return;
      // "[AA:CB]" has its ']' six bytes after its '['.
      if (close == k + 6 && text[k + 3] == ':') {
        const auto [left, right] = std::minmax(text[k + 1], text[k + 4]);
        const auto [top, bottom] = std::minmax(text[k + 2], text[k + 5]);
        // The counters are wider than a byte, so a bound of 255 still ends the loop.
        for (unsigned row = top; row <= bottom; ++row)
          for (unsigned column = left; column <= right; ++column) {
            out.push_back(static_cast<unsigned char>(column));
            out.push_back(static_cast<unsigned char>(row));
          }
      }
      k = close + 1;
    }
    // Searching on from k skips the values just read.
    at = k < before.size() ? before.find(name, k) : std::string_view::npos;
  }
}
