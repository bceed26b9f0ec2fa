#include "rules/replay.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/replay_reference.h"
#include "testing/testtext.h"

namespace {

constexpr unsigned char passbyte = 255;

// Takes points written as two letters each, blank-separated ("--" a pass);
// gives their bytes.
std::vector<unsigned char> pointsof(std::string_view text) {
  std::vector<unsigned char> bytes;
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    const bool pass = word == "--";
    bytes.push_back(pass ? passbyte : static_cast<unsigned char>(word[0]));
    bytes.push_back(pass ? passbyte : static_cast<unsigned char>(word[1]));
  }
  return bytes;
}

// Takes captures; gives them as "MOVE:POINT POINT ..." per move, blank-separated.
std::string shownof(const capturelist& captures) {
  std::string shown;
  for (std::size_t k = 0; k < captures.moves.size(); ++k) {
    const bool fresh = k == 0 || captures.moves[k] != captures.moves[k - 1];
    if (fresh && k > 0) shown += ' ';
    if (fresh) shown.append(std::to_string(captures.moves[k])).push_back(':');
    if (!fresh) shown += ',';
    shown += static_cast<char>(captures.points[2 * k]);
    shown += static_cast<char>(captures.points[2 * k + 1]);
  }
  return shown;
}

struct Case {
  const char* name;
  int lines;
  int first;
  const char* black;  // setup
  const char* white;
  const char* moves;
  std::int32_t legal;
  illegalkind illegal;
  const char* captures;  // as shownof gives them
};

class Replay : public testing::TestWithParam<Case> {};

TEST_P(Replay, FindsTheLegalMovesAndTheirCaptures) {
  const Case& c = GetParam();
  const auto black = pointsof(c.black), white = pointsof(c.white), moves = pointsof(c.moves);
  const gamerecord game{c.lines, c.first, black, white, moves};
  capturelist captures;
  const replayresult result = replaygame(game, captures);
  EXPECT_EQ(result.legal, c.legal);
  EXPECT_EQ(static_cast<int>(result.illegal), static_cast<int>(c.illegal));
  EXPECT_EQ(shownof(captures), c.captures);
  capturelist plain;
  const replayresult reference = replayplainly(game, plain);
  EXPECT_EQ(reference.legal, c.legal);
  EXPECT_EQ(static_cast<int>(reference.illegal), static_cast<int>(c.illegal));
  EXPECT_EQ(shownof(plain), c.captures);
}

constexpr auto none = illegalkind::none;

// Shapes of the snapback and the ko, drawn with columns across and rows down:
//
//   snapback        ko              edge ko
//     ABCD            CDEF            AB
//   A ..WB          C .BW.          A .W      then W AB takes AA; B AA at once
//   B WWWB          D BW.W          B .B      is the retake of a ko
//   C BBBB          E .BW.          C B
//
// B BA is taken by W AA; B BA again takes the five.
INSTANTIATE_TEST_SUITE_P(
    Rules, Replay,
    testing::Values(
        Case{"nothing_to_replay", 9, 0, "", "", "", 0, none, ""},
        Case{"one_stone_taken_in_the_middle", 9, 0, "", "", "DE EE EF AA FE AB ED", 7, none,
             "6:EE"},
        Case{"a_group_taken_at_the_edge", 9, 0, "AA DA BB", "BA CA", "CB", 1, none, "0:BA,CA"},
        Case{"a_stone_taken_in_the_corner", 9, 0, "BA", "AA", "AB", 1, none, "0:AA"},
        Case{"white_first_alternates", 9, 1, "", "", "AA BA CC AB", 4, none, "3:AA"},
        Case{"snapback", 9, 0, "DA DB AC BC CC DC", "CA AB BB CB", "BA AA BA", 3, none,
             "1:BA 2:AA,AB,BB,CA,CB"},
        Case{"ko_retaken_at_once", 9, 0, "DC CD DE", "EC DD FD EE", "ED DD", 1, illegalkind::ko,
             "0:DD"},
        Case{"ko_retaken_after_a_threat", 9, 0, "DC CD DE", "EC DD FD EE", "ED AA AB DD ED", 4,
             illegalkind::ko, "0:DD 3:ED"},
        Case{"a_pass_clears_the_ko", 9, 0, "DC CD DE", "EC DD FD EE", "ED -- -- DD", 4, none,
             "0:DD 3:ED"},
        Case{"a_capture_saves_its_stone_and_makes_a_ko_at_the_edge", 9, 1, "AA BB AC", "BA",
             "AB AA", 1, illegalkind::ko, "0:AA"},
        Case{"suicide_of_one_stone", 9, 1, "AB BA", "", "AA", 0, illegalkind::suicide, ""},
        Case{"suicide_of_a_group", 9, 1, "BA BB AC", "AA", "AB", 0, illegalkind::suicide, ""},
        Case{"suicide_after_legal_moves_keeps_their_captures", 9, 0, "BA", "AA", "AB CC DD AA", 3,
             illegalkind::suicide, "0:AA"},
        Case{"occupied", 9, 0, "", "", "AA AA", 1, illegalkind::occupied, ""},
        Case{"occupied_by_a_setup_stone", 9, 0, "CC", "", "CC", 0, illegalkind::occupied, ""},
        Case{"off_the_board_past_the_last_line", 9, 0, "", "", "II JA", 1, illegalkind::offboard,
             ""},
        Case{"off_the_board_in_lower_case", 9, 0, "", "", "aa", 0, illegalkind::offboard, ""},
        Case{"tt_is_off_a_board_of_19", 19, 0, "", "", "SS TT", 1, illegalkind::offboard, ""},
        Case{"nothing_after_the_illegal_move_is_replayed", 9, 0, "BA", "AA", "AA AB", 0,
             illegalkind::occupied, ""},
        Case{"setup_stones_on_one_point", 9, 0, "CC", "CC", "DD", 0, illegalkind::setup, ""},
        Case{"a_setup_group_without_a_liberty_stays", 9, 0, "BA AB", "AA", "II AA", 1,
             illegalkind::occupied, ""},
        Case{"setup_stone_given_twice", 9, 0, "CC CC", "", "DD", 0, illegalkind::setup, ""},
        Case{"setup_stone_off_the_board", 9, 0, "", "JJ", "DD", 0, illegalkind::setup, ""}),
    casename);

// Takes a seeded generator and a board's lines; gives a random game that the
// fast replay takes as legal for most of its length, so that it holds many
// captures and kos, and ends at times in an illegal move of any kind.
gamerecord randomgame(std::mt19937& random, int lines, std::vector<unsigned char>& black,
                      std::vector<unsigned char>& white, std::vector<unsigned char>& moves) {
  const auto point = [&](std::vector<unsigned char>& into, int spread) {
    into.push_back(static_cast<unsigned char>('A' + random() % static_cast<unsigned>(spread)));
    into.push_back(static_cast<unsigned char>('A' + random() % static_cast<unsigned>(spread)));
  };
  black.clear();
  white.clear();
  moves.clear();
  for (auto k = random() % 4; k > 0; --k) point(black, lines);
  for (auto k = random() % 3; k > 0; --k) point(white, lines);
  gamerecord game{lines, static_cast<int>(random() % 2), black, white, moves};
  const std::size_t length = random() % 400;
  capturelist captures;
  for (std::size_t move = 0; move < length; ++move) {
    const bool tookone =
        !captures.moves.empty() && captures.moves.back() == static_cast<std::int32_t>(move) - 1;
    // At times the retake of a stone just taken (a ko where it was one), or
    // any point at all: kept whether legal or not, and the last when not.
    const bool retake = tookone && random() % 3 == 0;
    const bool anything = !retake && random() % 150 == 0;
    for (int tries = 0; tries < 20; ++tries) {
      if (retake) {
        moves.insert(moves.end(), captures.points.end() - 2, captures.points.end());
      } else if (random() % 30 == 0) {
        moves.push_back(passbyte);
        moves.push_back(passbyte);
      } else {
        point(moves, anything ? lines + 1 : lines);
      }
      game.moves = moves;
      capturelist taken;
      const bool legal = replaygame(game, taken).legal == static_cast<std::int32_t>(move + 1);
      if (legal) captures = std::move(taken);
      if (legal || retake || anything) {
        if (!legal) return game;
        break;
      }
      moves.erase(moves.end() - 2, moves.end());
    }
    game.moves = moves;
  }
  return game;
}

TEST(ReplayPlainly, GivesWhatTheFastReplayGivesOnRandomGames) {
  std::mt19937 random(20261225);
  std::vector<unsigned char> black, white, moves;
  std::array<int, 6> kinds{};
  std::size_t captured = 0;
  for (int round = 0; round < 400; ++round) {
    const int lines = std::array{5, 6, 7, 9, 19}[static_cast<std::size_t>(round % 5)];
    const gamerecord game = randomgame(random, lines, black, white, moves);
    capturelist fast, plain;
    const replayresult got = replaygame(game, fast);
    const replayresult expected = replayplainly(game, plain);
    ASSERT_EQ(got.legal, expected.legal) << "round " << round;
    ASSERT_EQ(static_cast<int>(got.illegal), static_cast<int>(expected.illegal))
        << "round " << round;
    ASSERT_EQ(fast.points, plain.points) << "round " << round;
    ASSERT_EQ(fast.moves, plain.moves) << "round " << round;
    ++kinds[static_cast<std::size_t>(got.illegal)];
    captured += fast.moves.size();
  }
  // The games reached what they are for: many captures and every ending.
  EXPECT_GT(captured, 1000u);
  for (std::size_t kind = 0; kind < kinds.size(); ++kind)
    EXPECT_GT(kinds[kind], 0) << "no game ended in kind " << kind;
}

}  // namespace
