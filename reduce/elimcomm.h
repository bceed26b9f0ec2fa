#pragma once

#include <cstddef>
#include <span>

// Takes the loaded text; rewrites it in place without comment properties
// (C[...], but not the C of PC[...]) and without white space, closed by the
// end marker, and gives its length with the marker (never more than before).
std::size_t elimcomm(std::span<unsigned char> text);
