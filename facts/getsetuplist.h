// Every setup stone of a game, for the pack: all of its AB or AW properties
// before the first move node, compressed lists of points included.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

// Takes the comment-free text, the index of its first move node (from
// firstmovenode), a colour (0 Black, 1 White) and a byte vector; appends the
// two bytes of every point of every AB[ (or AW[) that starts before the first
// move node, in order: a value of two bytes is a point, as getsetuppoints
// reads it; a value "XY:ZW" stands for every point of its rectangle, row by
// row from the smaller row byte, each row from the smaller column byte; any
// other value is passed over and the list goes on.
void getsetuplist(std::span<const unsigned char> text, std::size_t firstmove, int colour,
                  std::vector<unsigned char>& out);
