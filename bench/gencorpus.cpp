// Writes generated records for the whole-process benchmark:
//   gencorpus games DIR COUNT   COUNT typical games DIR/g000000.sgf ...
//   gencorpus legal DIR COUNT   COUNT games of 250 moves, every one legal,
//                               with captures and kos, DIR/l000000.sgf ...
//   gencorpus tree FILE MB      one variation tree of about MB megabytes
//   gencorpus SHAPE FILE MB     one record of that shape (typical, comments,
//                               tree, nested) of about MB megabytes
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "testing/generate.h"

namespace {

bool save(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs(
        "usage: gencorpus games|legal DIR COUNT | gencorpus typical|comments|tree|nested FILE MB\n",
        stderr);
    return 2;
  }
  const std::string_view what = argv[1];
  const long count = std::strtol(argv[3], nullptr, 10);
  if (what == "games") {
    for (long k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/g%06ld.sgf", k);
      if (!save(argv[2] + std::string(name), typicalgame(static_cast<unsigned>(k), 250))) {
        std::perror(argv[2]);
        return 1;
      }
    }
    return 0;
  }
  if (what == "legal") {
    for (long k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/l%06ld.sgf", k);
      std::string record = "(;GM[1]FF[4]SZ[19]KM[6.5]PB[Black]PW[White]RE[B+R]\n";
      const std::vector<unsigned char> moves = legalgame(static_cast<std::uint32_t>(k), 19, 250);
      for (std::size_t m = 0; m + 1 < moves.size(); m += 2) {
        record += m % 4 == 0 ? ";B[" : ";W[";
        if (moves[m] != 255) {
          record += static_cast<char>(moves[m] - 'A' + 'a');
          record += static_cast<char>(moves[m + 1] - 'A' + 'a');
        }
        record += ']';
      }
      record += ")\n";
      if (!save(argv[2] + std::string(name), record)) {
        std::perror(argv[2]);
        return 1;
      }
    }
    return 0;
  }
  constexpr std::string_view shapes[] = {"typical", "comments", "tree", "nested"};
  for (int shape = 0; shape < 4; ++shape) {
    if (what != shapes[shape]) continue;
    if (!save(argv[2], sizedrecord(shape, 64, static_cast<std::size_t>(count) << 20))) {
      std::perror(argv[2]);
      return 1;
    }
    return 0;
  }
  std::fputs(
      "usage: gencorpus games|legal DIR COUNT | gencorpus typical|comments|tree|nested FILE MB\n",
      stderr);
  return 2;
}
