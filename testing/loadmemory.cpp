#include "testing/loadmemory.h"

#include <cstring>

#include "common/markedtext.h"
#include "convert/loadrecord.h"

std::unique_ptr<unsigned char[]> loadmemory(std::span<const unsigned char> bytes,
                                            std::size_t& length) {
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(bytes.size() + 1);
  if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
  const std::size_t kept = loadchunk(buffer.get(), bytes.size());
  buffer[kept] = endmarker;
  length = kept + 1;
  return buffer;
}
