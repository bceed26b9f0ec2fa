#include "convert/convertgame.h"

#include "facts/getboardsize.h"
#include "facts/getpoints.h"
#include "facts/getstartingcolor.h"
#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"

gamecodes convertgame(std::span<unsigned char> text, std::vector<unsigned char>& points,
                      int defaultsize) {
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
  getsetuppoints(commentfree, 0, points);
  codes.black = (points.size() - start) / 2;
  getsetuppoints(commentfree, 1, points);
  codes.white = (points.size() - start) / 2 - codes.black;
  const auto nodes = commentfree.first(elimextra(commentfree));
  const auto mainline = nodes.first(elimvar(nodes));
  const std::size_t before = points.size();
  if (getmovepoints(mainline, codes.first, points) != 0) {
    points.resize(start);
    codes.outcome = 3;
    codes.black = codes.white = 0;
    return codes;
  }
  codes.moves = (points.size() - before) / 2;
  return codes;
}
