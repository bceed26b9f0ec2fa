// A position drawn as a standalone SVG document: a wooden board, its grid,
// its star points, its stones, the last move marked and the coordinates
// round the edge. No I/O; the same board always gives the same bytes.
//
// The geometry is fixed, so that a point's place in pixels can be known:
// the point of row r and column c lies at x = diagrammargin + c × diagramcell,
// y = diagrammargin + r × diagramcell, and the image is diagramsize(lines)
// pixels square. Row 0 (a point's second byte 'A') is the top row, labelled
// `lines`, the bottom row 1; column 0 (first byte 'A') is the left column,
// the columns lettered A to T without I, as Go boards are. A stone is a disc
// of radius diagramstone (White's with a dark rim), a star point one of
// radius diagramstar, and the last move a ring of radius diagrammark and
// width 2, in the other colour, on its stone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

inline constexpr int diagramcell = 24;
inline constexpr int diagrammargin = 30;
inline constexpr int diagramstone = 11;
inline constexpr int diagramstar = 3;
inline constexpr int diagrammark = 5;

// Takes a board's lines; gives the side of its image in pixels.
constexpr int diagramsize(int lines) { return 2 * diagrammargin + (lines - 1) * diagramcell; }

// Takes a board of lines × lines cells, row by row (0 empty, 1 Black, 2
// White), its lines (1 to 25) and the last move's cell (row × lines + column;
// -1 for none, as before the first move or after a pass); gives the SVG
// document, or "" when the board is not of lines × lines cells. A last move
// on an empty cell, or off the board, is not marked; star points are drawn
// for 9, 13 and 19 lines.
std::string drawboard(std::span<const std::int8_t> board, int lines, int lastpoint);
