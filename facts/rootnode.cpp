#include "facts/rootnode.h"

#include "common/markedtext.h"

namespace {

// Takes a text, its end and the index just past a value's '['; gives the
// index of the ']' that closes it ('\' escapes the next byte), or end.
std::size_t valueend(std::span<const unsigned char> text, std::size_t end, std::size_t i) {
  while (i < end && text[i] != ']') i += text[i] == '\\' && i + 1 < end ? 2u : 1u;
  return i < end ? i : end;
}

// Takes a text, its end, an index and a byte; gives the index of the first
// such byte from there outside values, or end.
std::size_t findoutside(std::span<const unsigned char> text, std::size_t end, std::size_t i,
                        unsigned char c) {
  while (i < end && text[i] != c) i = text[i] == '[' ? valueend(text, end, i + 1) + 1 : i + 1;
  return i < end ? i : end;
}

constexpr bool isletter(unsigned char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}

}  // namespace

void forrootproperties(
    std::span<const unsigned char> text, std::size_t end,
    const std::function<void(std::string_view name, std::size_t open, std::size_t close)>& visit) {
  const std::size_t open = findoutside(text, end, 0, '(');
  std::size_t i = open < end ? findoutside(text, end, open + 1, ';') + 1 : end;
  while (i < end) {
    const unsigned char c = text[i];
    if (c == ';' || c == '(' || c == ')') break;
    if (c == '[') {
      // A value without a name before it is passed by whole.
      i = valueend(text, end, i + 1) + 1;
      continue;
    }
    if (!isletter(c)) {
      ++i;
      continue;
    }
    const std::size_t name = i;
    while (i < end && isletter(text[i])) ++i;
    const std::string_view id(reinterpret_cast<const char*>(&text[name]), i - name);
    std::size_t bracket = i;
    while (bracket < end && iswhite(text[bracket])) ++bracket;
    if (bracket >= end || text[bracket] != '[') continue;
    const std::size_t close = valueend(text, end, bracket + 1);
    visit(id, bracket, close);
    // The property's later values are passed by with the loop's own rule
    // for a value without a name.
    i = close + 1;
  }
}
