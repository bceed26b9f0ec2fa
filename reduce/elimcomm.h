#pragma once

#include <cstddef>
#include <span>

// Takes the loaded text; rewrites it in place without comment properties
// (C[...], but not the C of PC[...]) and without white space, closed by the
// end marker, and gives its length with the marker (never more than before).
std::size_t elimcomm(std::span<unsigned char> text);

// How elimcomm packs the kept bytes of a block: one store for each run
// between dropped bytes (any processor), or one byte shuffle (x86 processors
// with SSSE3). The two give the same bytes.
enum class blockpacking { runs, shuffle };

// Gives the packing elimcomm takes on this processor: the shuffle where the
// processor has it, else the runs.
blockpacking fastestpacking();

// Takes the loaded text and a packing; does what elimcomm does, packing that
// way (the runs, where the processor lacks the shuffle).
std::size_t elimcommwith(std::span<unsigned char> text, blockpacking packing);
