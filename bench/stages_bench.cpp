// Throughput of each stage and of the whole in-memory conversion, in bytes
// of record per second, on generated records of four shapes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/markedtext.h"
#include "convert/convertgame.h"
#include "convert/convertrecord.h"
#include "facts/getboardsize.h"
#include "facts/getextrastones.h"
#include "facts/getmoves.h"
#include "facts/getstartingcolor.h"
#include "pack/pack.h"
#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"
#include "rules/gameidentity.h"
#include "rules/replay.h"
#include "testing/generate.h"
#include "testing/loadmemory.h"

namespace {

std::string shape(int which) {
  switch (which) {
    case 0: return typicalgame(1, 250);
    case 1: return commentheavy(2, 250);
    case 2: return variationtree(3, 100000);
    default: return nestedrecord(4, 100000);
  }
}

const char* shapename(int which) {
  constexpr const char* names[] = {"typical", "comments", "tree", "nested"};
  return names[which];
}

// The record as loading leaves it: upper-cased, with the end marker.
std::vector<unsigned char> loaded(int which) {
  const std::string record = shape(which);
  const loadedbytes text =
      loadmemory({reinterpret_cast<const unsigned char*>(record.data()), record.size()});
  return {text.text.get(), text.text.get() + text.length};
}

// The text of a shape after the first `stages` reduction stages (0 to 3).
std::vector<unsigned char> reduced(int which, int stages) {
  std::vector<unsigned char> text = loaded(which);
  std::size_t (*const stage[])(std::span<unsigned char>) = {elimcomm, elimextra, elimvar};
  for (int k = 0; k < stages; ++k) text.resize(stage[k](text));
  return text;
}

void label(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  state.SetLabel(shapename(static_cast<int>(state.range(0))));
}

void BM_headerfacts(benchmark::State& state) {
  const auto text = loaded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(getboardsize(text));
    benchmark::DoNotOptimize(getstartingcolor(text));
  }
  label(state, text.size());
}

// Takes a stage, its input and the benchmark's state; times the stage
// rewriting a fresh copy of the input in place. The copy is timed with it
// (pausing the timer would cost more than a copy that stays in the cache).
template <class Stage>
void inplace(Stage stage, const std::vector<unsigned char>& input, benchmark::State& state) {
  std::vector<unsigned char> text(input.size());
  for (auto _ : state) {
    std::memcpy(text.data(), input.data(), input.size());
    benchmark::DoNotOptimize(stage(text));
  }
  label(state, input.size());
}

void BM_elimcomm(benchmark::State& state) {
  inplace(elimcomm, loaded(static_cast<int>(state.range(0))), state);
}

void BM_getextrastones(benchmark::State& state) {
  const auto free = reduced(static_cast<int>(state.range(0)), 1);
  std::string stones;
  for (auto _ : state) {
    stones.clear();
    getextrastones(free, stones, 0);
    getextrastones(free, stones, 1);
    benchmark::DoNotOptimize(stones.data());
  }
  label(state, free.size());
}

void BM_elimextra(benchmark::State& state) {
  inplace(elimextra, reduced(static_cast<int>(state.range(0)), 1), state);
}

void BM_elimvar(benchmark::State& state) {
  inplace(elimvar, reduced(static_cast<int>(state.range(0)), 2), state);
}

void BM_getmoves(benchmark::State& state) {
  const auto mainline = reduced(static_cast<int>(state.range(0)), 3);
  std::string moves;
  for (auto _ : state) {
    moves.clear();
    benchmark::DoNotOptimize(getmoves(mainline, moves, 0));
  }
  label(state, mainline.size());
}

// The whole chain as the driver runs it, from the loaded text to the bytes
// of the output file.
void BM_convertrecord(benchmark::State& state) {
  const auto text = loaded(static_cast<int>(state.range(0)));
  std::string output;
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<unsigned char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    benchmark::DoNotOptimize(convertrecord({copy.get(), text.size()}, output));
  }
  label(state, text.size());
}

// Time per byte should stay flat as a record grows: each shape at 1, 4, 16
// and 64 MB.
void BM_convertgrowth(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::string record = sizedrecord(shape, 5, static_cast<std::size_t>(state.range(1)) << 20);
  std::string output;
  for (auto _ : state) {
    auto copy = std::make_unique_for_overwrite<unsigned char[]>(record.size() + 1);
    std::memcpy(copy.get(), record.data(), record.size());
    copy[record.size()] = endmarker;
    benchmark::DoNotOptimize(convertrecord({copy.get(), record.size() + 1}, output));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(record.size()));
  state.SetLabel(shapename(shape));
}

}  // namespace

// The replay of 64 legal games of 250 moves on 19 lines, per move.
void BM_replaygame(benchmark::State& state) {
  std::vector<std::vector<unsigned char>> games;
  for (std::uint32_t seed = 1; seed <= 64; ++seed) games.push_back(legalgame(seed, 19, 250));
  std::int64_t moves = 0;
  capturelist captures;
  for (auto _ : state) {
    for (const auto& game : games) {
      captures.points.clear();
      captures.moves.clear();
      const replayresult result = replaygame({19, 0, {}, {}, game}, captures);
      benchmark::DoNotOptimize(result);
      moves += result.legal;
    }
  }
  state.SetItemsProcessed(moves);
}

// One typical record of 250 moves packed as a row: read, converted as the
// pack reads points, replayed and hashed, its root's texts kept; against
// converting the same text alone (convertgame), per record.
void BM_packrecord(benchmark::State& state) {
  const std::string record = typicalgame(1, 250);
  const std::span<const unsigned char> raw{reinterpret_cast<const unsigned char*>(record.data()),
                                           record.size()};
  const bool whole = state.range(0) == 1;
  const loadedbytes original = loadmemory(raw, whole);
  std::vector<unsigned char> text(original.text.get(), original.text.get() + original.length);
  packrows rows;
  std::vector<unsigned char> points;
  for (auto _ : state) {
    std::copy(original.text.get(), original.text.get() + original.length, text.begin());
    if (whole) {
      if (rows.games.size() >= 4096) rows = packrows();
      packrecord(rows, "g.sgf", text);
    } else {
      points.clear();
      benchmark::DoNotOptimize(convertgame(text, points));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(whole ? "packrecord" : "convertgame");
}

// The hash of a legal game of 250 moves on 19 lines, per game.
void BM_hashgame(benchmark::State& state) {
  const std::vector<unsigned char> game = legalgame(1, 19, 250);
  for (auto _ : state) benchmark::DoNotOptimize(hashgame({19, 0, {}, {}, game}));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_replaygame);
BENCHMARK(BM_packrecord)->DenseRange(0, 1);
BENCHMARK(BM_hashgame);
BENCHMARK(BM_headerfacts)->DenseRange(0, 3);
BENCHMARK(BM_elimcomm)->DenseRange(0, 3);
BENCHMARK(BM_getextrastones)->DenseRange(0, 3);
BENCHMARK(BM_elimextra)->DenseRange(0, 3);
BENCHMARK(BM_elimvar)->DenseRange(0, 3);
BENCHMARK(BM_getmoves)->DenseRange(0, 3);
BENCHMARK(BM_convertrecord)->DenseRange(0, 3);
BENCHMARK(BM_convertgrowth)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 4, 16, 64}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
