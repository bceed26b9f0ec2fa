#include "convert/convertrecord.h"

#include <initializer_list>
#include <string_view>

#include "convert/hugepages.h"
#include "convert/outputlayout.h"
#include "facts/firstmovenode.h"
#include "facts/getboardsize.h"
#include "facts/getextrastones.h"
#include "facts/getmoves.h"
#include "facts/getstartingcolor.h"
#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"

outcome convertrecord(std::span<unsigned char> text, std::string& output, int defaultsize) {
  output.clear();
  const int size = getboardsize(text, defaultsize);
  if (size == 0) return outcome::boardsize;
  const int first = getstartingcolor(text);
  if (first == -1) return outcome::firstmove;

  // One buffer serves the whole chain: each stage rewrites the text in
  // place, and every result is no longer than the text before it.
  const auto commentfree = text.first(elimcomm(text));

  // The setup stones are read from the comment-free text before elimextra
  // writes over it. The output's room is reserved once, from bounds: every
  // stone is a four-byte value before the first move node giving a line of
  // at most eight bytes, and the main line is made of nodes after it, each
  // giving at most a third more than its bytes (eight for a six-byte point
  // node, three for a four-byte pass).
  const std::size_t textlength = commentfree.size() - 1;
  const std::size_t beforemoves = firstmovenode(commentfree, textlength);
  const std::size_t afterfirst = textlength - beforemoves;
  output.reserve(headerbytes + 2 * beforemoves + afterfirst + afterfirst / 3 + 3);
  advisehugepages(output.data(), output.capacity());
  // The fixed lines go in with one append for each run of them.
  const auto appendlines = [&output](std::initializer_list<std::string_view> parts) {
    char lines[headerbytes];
    std::size_t used = 0;
    for (const std::string_view part : parts) {
      part.copy(lines + used, part.size());
      used += part.size();
    }
    output.append(lines, used);
  };
  const char sizecode[] = {static_cast<char>('0' + size)};
  const char firstcode[] = {static_cast<char>('0' + first)};
  appendlines({sizetag, {sizecode, 1}, lineend, blacktag});
  getextrastones(commentfree, beforemoves, output, 0);
  output += whitetag;
  getextrastones(commentfree, beforemoves, output, 1);
  appendlines({firsttag, {firstcode, 1}, lineend});

  const auto nodes = commentfree.first(elimextra(commentfree));
  const auto mainline = nodes.first(elimvar(nodes));
  if (getmoves(mainline, output, first) != 0) {
    output.clear();
    return outcome::movelist;
  }
  return outcome::converted;
}
