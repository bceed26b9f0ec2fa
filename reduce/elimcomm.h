#pragma once

#include <cstddef>
#include <span>

// Takes the loaded text and a destination at least as large; writes the text
// without comment properties (C[...], but not the C of PC[...]) and without
// white space, closed by the end marker, and gives its length with the marker.
std::size_t elimcomm(std::span<const unsigned char> src, std::span<unsigned char> dst);
