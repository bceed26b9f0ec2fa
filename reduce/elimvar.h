#pragma once

#include <cstddef>
#include <span>

// Takes the move-node text and a scratch buffer at least as large; writes the
// main line (the first variation at every branch, parentheses dropped), closed
// by the end marker, into the scratch buffer and gives its length with the
// marker. One forward pass; the input is left as it was.
std::size_t elimvar(std::span<const unsigned char> text, std::span<unsigned char> scratch);
