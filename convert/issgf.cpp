/*
 * Decides by the last dot: exactly three characters must follow it, which also keeps the letter
 * lookups in range.
 */
#include "convert/issgf.h"

#include <cstddef>

bool issgf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != 4) return false;
  const auto is = [&](std::size_t k, char lower) {
    return name[dot + k] == lower || name[dot + k] == lower - ('a' - 'A');
  };
  return is(1, 's') && is(2, 'g') && is(3, 'f');
}
