#pragma once

#include <string_view>

// Takes a file name; gives 1 when it ends in a dot and s, g, f in any case
// (".sgf" alone passes), else 0.
int issgf(std::string_view name);
