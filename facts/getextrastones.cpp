#include "facts/getextrastones.h"

#include <cstddef>
#include <string_view>

#include "common/markedtext.h"
#include "facts/firstmovenode.h"
#include "facts/pointline.h"

void getextrastones(std::span<const unsigned char> text, std::string& out, int colour) {
  const std::size_t end = textend(text);
  const std::size_t limit = firstmovenode(text, end);
  // Only a property before the first move node counts, and one that starts
  // there also ends there (the node's ';' is neither letter nor bracket), so
  // the search stops at that node instead of running to the end.
  const std::string_view before(reinterpret_cast<const char*>(text.data()), limit);
  const std::size_t at = before.find(colour == 0 ? "AB[" : "AW[");
  if (at == std::string_view::npos) return;
  std::size_t k = at + 2;
  while (k + 3 < end && text[k] == '[' && text[k + 3] == ']') {
    appendpointline(out, text[k + 1], text[k + 2]);
    k += 4;
  }
}
