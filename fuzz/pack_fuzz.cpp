// libFuzzer target: one record packed, every game's row checked against the
// rules and the pack written (see checkrecord.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "testing/checkrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = checkpacked({data, size});
  if (!problem.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
