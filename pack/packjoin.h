// Packs of several shards joined into one set of arrays in memory, as one
// pack of all their records would hold them when the packs' paths follow one
// another in their order: row arrays run on, starts and record numbers are
// shifted past the packs before, and duplicates are found again over every
// row. No I/O: the caller maps or reads the files.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "pack/packfile.h"

// One pack to join: its file's bytes and where its arrays lie in them.
struct joinpart {
  std::span<const unsigned char> file;
  const packindex* index = nullptr;  // readpackindex of file, its problem ""
};

// The arrays joined: their bytes, each array's starting at a multiple of 64
// bytes, and where each lies in them; or why the packs do not join.
struct joinedpack {
  std::vector<unsigned char> bytes;
  packindex index;         // offsets into bytes, the arrays in the first pack's order
  std::string problem;     // "" when joined, else what is wrong, naming the array
  std::size_t failed = 0;  // the part the problem was found in
};

// Takes packs, each to hold every array of a pack and no other, of its type
// and shape; gives their arrays joined in that order, the buffer made once, and
// `duplicate` found again over the joined rows as the writer finds it (for
// each converted game the first earlier row of the same lines, first player,
// setup stones and moves, compared whole; -1 when none and when refused).
// Gives a problem for no packs, an array missing, of another type or shape,
// an array this program's packs do not hold (it cannot know how to join it),
// starts or records that do not hold together, or more games or records
// than an int32 counts.
joinedpack joinpacks(std::span<const joinpart> parts);
