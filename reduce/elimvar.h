#pragma once

#include <cstddef>
#include <span>

// Takes the move-node text; rewrites it in place as the main line (the first
// variation at every branch, parentheses dropped), closed by the end marker,
// and gives its length with the marker (never more than before). One forward
// pass.
std::size_t elimvar(std::span<unsigned char> text);
