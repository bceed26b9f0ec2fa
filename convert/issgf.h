#pragma once

#include <string_view>

// Takes a file name; gives whether it ends in a dot and s, g, f in any case
// (".sgf" alone passes).
bool issgf(std::string_view name);
