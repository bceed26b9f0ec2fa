#pragma once

#include <cstddef>
#include <span>
#include <string>

// Takes the comment-free text, an output string and a colour (0 Black, 1
// White); appends one point line per two-letter value of the first AB[ (or
// AW[) that starts before the first move node, in the record's order.
void getextrastones(std::span<const unsigned char> text, std::string& out, int colour);

// Takes the comment-free text, the index of its first move node (from
// firstmovenode, with textend's end), an output string and a colour; does
// the same without looking for the first move node again.
void getextrastones(std::span<const unsigned char> text, std::size_t firstmove, std::string& out,
                    int colour);
