// libFuzzer target: the one-pass main-line selection against the plain
// iterative rewrite. Bytes are mapped onto the few that matter, so that the
// fuzzer spends its time on parentheses and nodes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "testing/checkrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr unsigned char alphabet[] = {'(', ')', '(', ')', ';', 'B', '[', ']'};
  std::vector<unsigned char> text(size);
  for (std::size_t k = 0; k < size; ++k) text[k] = alphabet[data[k] % sizeof alphabet];
  const std::string problem = checkelimvar(text);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
