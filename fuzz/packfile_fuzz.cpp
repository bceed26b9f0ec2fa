// libFuzzer target: any bytes read as a pack's file. Whatever they are, the
// index names no byte outside them: every array it gives is read whole; and
// where they hold a pack's arrays, every position built from them stays on
// its board and inside them (the sanitizers see any read past), and so do
// the training features of its positions, under every symmetry; and the
// pack joined with itself is a pack again, or says why not.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <vector>

#include "pack/packfeatures.h"
#include "pack/packfile.h"
#include "pack/packjoin.h"
#include "pack/packposition.h"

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
  packgames games;
  if (index.problem.empty() && getpackgames(index, {data, size}, games).empty()) {
    std::vector<std::int8_t> board;
    for (std::uint64_t g = 0; g < games.size.count && g < 16; ++g) {
      const int lines = linesof(games.size.get(g));
      board.assign(static_cast<std::size_t>(lines * lines), 0);
      const std::int64_t legal = games.legal.get(g);
      for (std::int64_t ply = 0; ply <= legal && ply <= 64; ++ply)
        if (!buildboard(games, g, ply, board).empty()) break;
      for (const std::int8_t cell : board)
        if (cell < 0 || cell > 2) {
          std::fprintf(stderr, "invariant broken: a cell of game %llu holds %d\n",
                       static_cast<unsigned long long>(g), cell);
          std::abort();
        }
    }
    std::vector<std::int64_t> starts;
    if (countpositions(games, starts).empty() && starts.back() > 0) {
      // Up to 64 positions spread over the pack, each under its own symmetry.
      std::vector<std::int64_t> positions;
      std::vector<std::uint8_t> each;
      for (std::int64_t p = 0; p < starts.back() && positions.size() < 64;
           p += 1 + starts.back() / 64) {
        positions.push_back(p);
        each.push_back(static_cast<std::uint8_t>(positions.size() % symmetries));
      }
      featurefault fault;
      std::vector<std::uint64_t> of;
      const int lines = linesofpositions(games, starts, positions, of, fault);
      if (fault.what == featurefault::kind::none) {
        const int history = 1 + static_cast<int>(size % mosthistory);
        const std::size_t planes = static_cast<std::size_t>(2 * history + 1);
        std::vector<std::uint8_t> x(positions.size() * planes *
                                    static_cast<std::size_t>(lines * lines));
        std::vector<std::int16_t> policy(positions.size());
        std::vector<std::int8_t> value(positions.size());
        const featurefault found = buildfeatures(
            games, starts, {positions, of, each, 0, history, 2}, lines, {x, policy, value});
        for (const std::uint8_t cell : x)
          if (cell > 1) {
            std::fprintf(stderr, "invariant broken: a plane holds %d\n", cell);
            std::abort();
          }
        // Blocks of 16 bytes build the same as the widest the processor has.
        std::vector<std::uint8_t> narrowx(x.size());
        std::vector<std::int16_t> narrowpolicy(policy.size());
        std::vector<std::int8_t> narrowvalue(value.size());
        const featurefault narrowfound =
            buildfeatures(games, starts, {positions, of, each, 0, history, 1, false}, lines,
                          {narrowx, narrowpolicy, narrowvalue});
        if (narrowfound.what != found.what || narrowfound.at != found.at ||
            narrowfound.why != found.why ||
            (found.what == featurefault::kind::none &&
             (narrowx != x || narrowpolicy != policy || narrowvalue != value))) {
          std::fprintf(stderr, "invariant broken: narrow blocks build otherwise\n");
          std::abort();
        }
      }
    }
  }
  if (index.problem.empty()) {
    const joinpart part{{data, size}, &index};
    const std::vector<joinpart> twice{part, part};
    const joinedpack joined = joinpacks(twice);
    packgames again;
    if (joined.problem.empty() && !getpackgames(joined.index, joined.bytes, again).empty()) {
      std::fprintf(stderr, "invariant broken: a joined pack is no pack\n");
      std::abort();
    }
  }
  return static_cast<int>(sum & 0);
}
