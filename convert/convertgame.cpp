/*
 * Runs one loaded record through the reduction chain and collects its codes and points in the
 * caller's vector. The size and first player are read from the full text, setup stones from the
 * comment-free text, and moves from what elimextra and elimvar leave. The stages share one buffer
 * and write over it, so the order of the calls is fixed.
 */
#include "convert/convertgame.h"

#include "common/markedtext.h"
#include "facts/firstmovenode.h"
#include "facts/getboardsize.h"
#include "facts/getpoints.h"
#include "facts/getsetuplist.h"
#include "facts/getstartingcolor.h"
#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"

gamecodes convertgame(std::span<unsigned char> text, std::vector<unsigned char>& points,
                      int defaultsize, pointreading reading) {
  gamecodes codes;
  codes.size = static_cast<std::int8_t>(getboardsize(text, defaultsize));
  codes.first = static_cast<std::int8_t>(getstartingcolor(text));
  if (codes.size == 0) {
    codes.outcome = 1;
    return codes;
  }
  if (codes.first == -1) {
    codes.outcome = 2;
    return codes;
  }
  const std::size_t start = points.size();
  const auto commentfree = text.first(elimcomm(text));
  const bool pack = reading == pointreading::pack;
  const std::size_t firstmove = pack ? firstmovenode(commentfree, textend(commentfree)) : 0;
  const auto setup = [&](int colour) {
    if (pack)
      getsetuplist(commentfree, firstmove, colour, points);
    else
      getsetuppoints(commentfree, colour, points);
  };
  // Both setup readings come before elimextra, which writes over their text. With start 2, sizes
  // of 6 and then 8 give two black stones and one white.
  setup(0);
  codes.black = (points.size() - start) / 2;
  setup(1);
  codes.white = (points.size() - start) / 2 - codes.black;
  const auto nodes = commentfree.first(elimextra(commentfree));
  const auto mainline = nodes.first(elimvar(nodes));
  const std::size_t before = points.size();
  if (getmovepoints(mainline, codes.first, points) != 0) {
    // This drops the setup stones too, and keeps the bytes the caller already had.
    points.resize(start);
    codes.outcome = 3;
    codes.black = codes.white = 0;
    return codes;
  }
  codes.moves = (points.size() - before) / 2;
  if (pack)
    for (std::size_t at = before; at < points.size(); at += 2)
      if (points[at] == 'T' && points[at + 1] == 'T') points[at] = points[at + 1] = passbyte;
  return codes;
}
