// libFuzzer target: any bytes read as a pack's file. Whatever they are, the
// index names no byte outside them: every array it gives is read whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pack/packfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const packindex index = readpackindex({data, size});
  if (!index.problem.empty() && !index.arrays.empty()) {
    std::fprintf(stderr, "invariant broken: arrays given with a problem\n");
    std::abort();
  }
  unsigned sum = 0;
  for (const packarray& array : index.arrays) {
    if (array.offset > size || size - array.offset < array.bytes) {
      std::fprintf(stderr, "invariant broken: %s lies outside the file\n", array.name.c_str());
      std::abort();
    }
    for (std::uint64_t k = 0; k < array.bytes; ++k) sum += data[array.offset + k];
  }
  return static_cast<int>(sum & 0);
}
