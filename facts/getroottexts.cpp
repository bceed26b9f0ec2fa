#include "facts/getroottexts.h"

#include "common/markedtext.h"
#include "facts/rootnode.h"

namespace {

// Takes a name as written and one in upper case; true when they are the same
// letters in any case.
bool samename(std::string_view written, std::string_view upper) {
  if (written.size() != upper.size()) return false;
  for (std::size_t k = 0; k < upper.size(); ++k)
    if ((static_cast<unsigned char>(written[k]) & ~0x20u) != static_cast<unsigned char>(upper[k]))
      return false;
  return true;
}

// Takes a value's bytes between its brackets and where they go; appends them
// with their escapes resolved.
void appendresolved(std::span<const unsigned char> value, std::vector<unsigned char>& out) {
  for (std::size_t k = 0; k < value.size(); ++k) {
    // The bytes up to the next backslash go at once.
    const std::size_t slash = findbyte(value, k, value.size(), '\\');
    out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(k),
               value.begin() + static_cast<std::ptrdiff_t>(slash));
    k = slash;
    if (k == value.size() || ++k == value.size()) break;
    const unsigned char next = value[k];
    if (next != '\n' && next != '\r') {
      out.push_back(next);
      continue;
    }
    // A soft line break: the line end goes too, CR LF and LF CR as one.
    if (k + 1 < value.size() && (value[k + 1] == '\n' || value[k + 1] == '\r') &&
        value[k + 1] != next)
      ++k;
  }
}

}  // namespace

void getroottexts(std::span<const unsigned char> raw,
                  std::span<std::vector<unsigned char>, roottextnames.size()> out) {
  const std::size_t end = findbyte(raw, 0, raw.size(), endmarker);
  std::array<bool, roottextnames.size()> seen{};
  forrootproperties(raw, end, [&](std::string_view name, std::size_t open, std::size_t close) {
    for (std::size_t k = 0; k < roottextnames.size(); ++k) {
      if (seen[k] || !samename(name, roottextnames[k])) continue;
      seen[k] = true;
      appendresolved(raw.subspan(open + 1, close - open - 1), out[k]);
    }
  });
}
