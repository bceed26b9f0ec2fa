/*
 * Copies a record into its own buffer, lets loadchunk reduce it there unless raw, and closes it
 * with the end marker.
 */
#include "testing/loadmemory.h"

#include <cstring>
#include <memory>
#include <utility>

#include "common/markedtext.h"
#include "convert/loadrecord.h"

loadedbytes loadmemory(std::span<const unsigned char> bytes, bool raw) {
  // The extra byte holds the marker when nothing is dropped.
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
  const std::size_t kept = raw ? bytes.size() : loadchunk(buffer.get(), bytes.size());
  buffer[kept] = endmarker;
  return {std::move(buffer), kept + 1, 0};
}
