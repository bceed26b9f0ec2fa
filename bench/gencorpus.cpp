// Writes generated records for the whole-process benchmark:
//   gencorpus games DIR COUNT [FIRST]   COUNT typical games DIR/g000000.sgf ...
//   gencorpus legal DIR COUNT [FIRST]   COUNT games of 250 moves, every one
//                               legal, with captures and kos, DIR/l000000.sgf ...
// The games of COUNT records from FIRST (default 0) are those of seeds FIRST
// to FIRST + COUNT - 1: folders given different FIRSTs hold different games,
// the same FIRST the same games (duplicates of each other's).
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
  const bool numbered =
      argc == 5 && (std::string_view(argv[1]) == "games" || std::string_view(argv[1]) == "legal");
  if (argc != 4 && !numbered) {
    std::fputs(
        "usage: gencorpus games|legal DIR COUNT [FIRST] | gencorpus "
        "typical|comments|tree|nested FILE MB\n",
        stderr);
    return 2;
  }
  const std::string_view what = argv[1];
  const long count = std::strtol(argv[3], nullptr, 10);
  const long first = numbered ? std::strtol(argv[4], nullptr, 10) : 0;
  if (what == "games") {
    for (long k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/g%06ld.sgf", k);
      if (!save(argv[2] + std::string(name), typicalgame(static_cast<unsigned>(first + k), 250))) {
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
      const std::vector<unsigned char> moves =
          legalgame(static_cast<std::uint32_t>(first + k), 19, 250);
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
      "usage: gencorpus games|legal DIR COUNT [FIRST] | gencorpus "
      "typical|comments|tree|nested FILE MB\n",
      stderr);
  return 2;
}
