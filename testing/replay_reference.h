// The plain replay that the tests compare the fast one against: a board of
// rows of cells, every group found afresh by a flood fill over the whole
// board after each move, nothing kept from one move to the next but the ko.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "rules/replay.h"

// Takes a game and where its captures go; gives what replaygame gives, by
// the rules written out step by step.
inline replayresult replayplainly(const gamerecord& game, capturelist& captures) {
  const int n = game.lines;
  std::vector<std::vector<int>> cells(static_cast<std::size_t>(n),
                                      std::vector<int>(static_cast<std::size_t>(n), 0));
  const auto onboard = [n](int c, int r) { return c >= 0 && r >= 0 && c < n && r < n; };
  const auto at = [&](int c, int r) -> int& {
    return cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  };
  // The group of the stone at (c, r) and its liberties, by a breadth-first fill.
  const auto groupof = [&](int c, int r, std::vector<std::pair<int, int>>& stones) {
    std::vector<std::vector<bool>> seen(static_cast<std::size_t>(n),
                                        std::vector<bool>(static_cast<std::size_t>(n), false));
    std::vector<std::vector<bool>> liberty = seen;
    stones = {{c, r}};
    seen[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = true;
    int liberties = 0;
    for (std::size_t k = 0; k < stones.size(); ++k) {
      const auto [sc, sr] = stones[k];
      const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& step : d) {
        const int nc = sc + step[0], nr = sr + step[1];
        if (!onboard(nc, nr)) continue;
        if (at(nc, nr) == 0 &&
            !liberty[static_cast<std::size_t>(nr)][static_cast<std::size_t>(nc)]) {
          liberty[static_cast<std::size_t>(nr)][static_cast<std::size_t>(nc)] = true;
          ++liberties;
        } else if (at(nc, nr) == at(c, r) &&
                   !seen[static_cast<std::size_t>(nr)][static_cast<std::size_t>(nc)]) {
          seen[static_cast<std::size_t>(nr)][static_cast<std::size_t>(nc)] = true;
          stones.emplace_back(nc, nr);
        }
      }
    }
    return liberties;
  };
  replayresult result;
  for (int colour = 1; colour <= 2; ++colour) {
    const auto& points = colour == 1 ? game.black : game.white;
    for (std::size_t k = 0; k + 1 < points.size(); k += 2) {
      const int c = points[k] - 'A', r = points[k + 1] - 'A';
      if (!onboard(c, r) || at(c, r) != 0) {
        result.illegal = illegalkind::setup;
        return result;
      }
      at(c, r) = colour;
    }
  }
  int colour = game.first == 1 ? 2 : 1;
  int koc = -1, kor = -1;
  for (std::size_t move = 0; move < game.moves.size() / 2; ++move, colour = 3 - colour) {
    const int bc = game.moves[2 * move], br = game.moves[2 * move + 1];
    if (bc == 255 && br == 255) {
      koc = kor = -1;
      ++result.legal;
      continue;
    }
    const int c = bc - 'A', r = br - 'A';
    if (!onboard(c, r)) {
      result.illegal = illegalkind::offboard;
      return result;
    }
    if (at(c, r) != 0) {
      result.illegal = illegalkind::occupied;
      return result;
    }
    if (c == koc && r == kor) {
      result.illegal = illegalkind::ko;
      return result;
    }
    at(c, r) = colour;
    // Every group of the other colour beside the stone and without a liberty
    // goes (a setup may have left one without a liberty elsewhere: it stays).
    std::vector<std::pair<int, int>> taken;
    std::vector<std::pair<int, int>> grouped;
    for (int gr = 0; gr < n; ++gr)
      for (int gc = 0; gc < n; ++gc) {
        if (at(gc, gr) != 3 - colour) continue;
        if (std::abs(gc - c) + std::abs(gr - r) != 1) continue;
        if (std::find(grouped.begin(), grouped.end(), std::pair{gc, gr}) != grouped.end()) continue;
        std::vector<std::pair<int, int>> stones;
        const int liberties = groupof(gc, gr, stones);
        grouped.insert(grouped.end(), stones.begin(), stones.end());
        if (liberties == 0) taken.insert(taken.end(), stones.begin(), stones.end());
      }
    for (const auto& [tc, tr] : taken) at(tc, tr) = 0;
    std::vector<std::pair<int, int>> own;
    const int liberties = groupof(c, r, own);
    if (liberties == 0) {
      for (const auto& [tc, tr] : taken) at(tc, tr) = 3 - colour;
      at(c, r) = 0;
      result.illegal = illegalkind::suicide;
      return result;
    }
    std::sort(taken.begin(), taken.end());
    for (const auto& [tc, tr] : taken) {
      captures.points.push_back(static_cast<unsigned char>('A' + tc));
      captures.points.push_back(static_cast<unsigned char>('A' + tr));
      captures.moves.push_back(static_cast<std::int32_t>(move));
    }
    koc = kor = -1;
    if (taken.size() == 1 && own.size() == 1 && liberties == 1) {
      koc = taken[0].first;
      kor = taken[0].second;
    }
    ++result.legal;
  }
  return result;
}
