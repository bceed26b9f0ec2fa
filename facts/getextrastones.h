#pragma once

#include <span>
#include <string>

// Takes the comment-free text, an output string and a colour (0 Black, 1
// White); appends one point line per two-letter value of the first AB[ (or
// AW[) that starts before the first move node, in the record's order.
void getextrastones(std::span<const unsigned char> text, std::string& out, int colour);
