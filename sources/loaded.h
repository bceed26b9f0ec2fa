// One record loaded, or why it was not: what every source of records gives,
// a file, a compressed file or an archive's member alike.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "convert/claims.h"
#include "convert/outcome.h"
#include "sources/budget.h"

struct loadedtext {
  recordid record;  // its file (an archive member: the archive and its number)
  std::unique_ptr<unsigned char[]> text;  // its marked text, when loaded
  std::size_t length = 0;                 // the marked text's length, the end marker included
  charge held;                            // what it holds of the budget, released when dropped
  std::optional<fileoutcome> failure;     // why it is not loaded, with its reason; none when it is
};
