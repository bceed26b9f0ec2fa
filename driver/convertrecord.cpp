#include "driver/convertrecord.h"

#include <span>

#include "driver/outputlayout.h"
#include "facts/getboardsize.h"
#include "facts/getextrastones.h"
#include "facts/getmoves.h"
#include "facts/getstartingcolor.h"
#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"

conversion convertrecord(std::unique_ptr<unsigned char[]> loaded, std::size_t length,
                         std::string& output) {
  output.clear();
  const std::span<const unsigned char> text(loaded.get(), length);
  const int size = getboardsize(text);
  if (size == 0) return badboardsize;
  const int first = getstartingcolor(text);
  if (first == -1) return nofirstmove;

  // Two buffers serve the whole chain; each stage writes into the one its
  // input is not in, and every result is no longer than the text before it.
  auto other = std::make_unique_for_overwrite<unsigned char[]>(length);
  const std::span<unsigned char> a(loaded.get(), length);
  const std::span<unsigned char> b(other.get(), length);

  const std::size_t nocomments = elimcomm(a, b);
  const auto commentfree = b.first(nocomments);

  output += sizetag;
  output += static_cast<char>('0' + size);
  output += lineend;
  output += blacktag;
  getextrastones(commentfree, output, 0);
  output += whitetag;
  getextrastones(commentfree, output, 1);
  output += firsttag;
  output += static_cast<char>('0' + first);
  output += lineend;

  const std::size_t nodes = elimextra(commentfree, a);
  const std::size_t mainline = elimvar(a.first(nodes), b);
  loaded.reset();
  // A move line is no longer than its node unless a coordinate is no letter,
  // so this is all the room the moves of a sound record take.
  output.reserve(output.size() + mainline);
  if (getmoves(b.first(mainline), output, first) != 0) {
    output.clear();
    return badmovelist;
  }
  return converted;
}
