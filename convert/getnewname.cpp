/*
 * Derives the output path from the input path as text alone.
 */
#include "convert/getnewname.h"

#include <cstddef>

#include "convert/paths.h"

std::string getnewname(std::string_view path) {
  const std::size_t base = splitpath(path).prefix.size();
  const std::size_t dot = path.rfind('.');
  std::string name;
  // In dir.d/file the dot is at 3 but the name starts at 6, so .csv is appended.
  if (dot != std::string_view::npos && dot > base) {
    name.reserve(dot + 4);
    name.append(path.substr(0, dot + 1)).append("csv");
  } else {
    name.reserve(path.size() + 4);
    name.append(path).append(".csv");
  }
  return name;
}
