// The diagrams of positions: every circle read back from the SVG and put at
// the point its pixels name, with its kind, against the board drawn; the
// grid, the edge labels and the image's size from the geometry the header
// gives.
#include "pack/packdiagram.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/testtext.h"

namespace {

struct stone {
  int row, column, colour;
};

struct Case {
  const char* name;
  int lines;
  std::vector<stone> stones;
  int last;  // row × lines + column, or -1
  const char* letters;
  std::set<std::string> circles;  // every circle drawn, as "KIND ROW COLUMN"
};

// Takes a pixel place along one side; gives the line it lies on, or -1.
int lineat(const std::string& pixels) {
  const int from = std::stoi(pixels) - diagrammargin;
  return from >= 0 && from % diagramcell == 0 ? from / diagramcell : -1;
}

// Takes an SVG; gives its circles as "KIND ROW COLUMN", KIND read from the
// radius and colours ("odd" for a circle of no known kind).
std::set<std::string> circlesof(const std::string& svg) {
  static const std::regex circle(R"re(<circle cx="(\d+)" cy="(\d+)" r="(\d+)" ([^/]*)/>)re");
  const std::map<std::string, std::string> kinds = {
      {std::to_string(diagramstar) + R"( fill="#000")", "star"},
      {std::to_string(diagramstone) + R"( fill="#000")", "black"},
      {std::to_string(diagramstone) + R"( fill="#fff" stroke="#000" stroke-width="1")", "white"},
      {std::to_string(diagrammark) + R"( fill="none" stroke="#fff" stroke-width="2")", "lightring"},
      {std::to_string(diagrammark) + R"( fill="none" stroke="#000" stroke-width="2")", "darkring"}};
  std::set<std::string> found;
  for (std::sregex_iterator at(svg.begin(), svg.end(), circle), end; at != end; ++at) {
    const std::smatch& m = *at;
    std::string attributes = m[4].str();
    while (!attributes.empty() && attributes.back() == ' ') attributes.pop_back();
    const auto kind = kinds.find(m[3].str() + " " + attributes);
    found.insert((kind == kinds.end() ? std::string("odd") : kind->second) + " " +
                 std::to_string(lineat(m[2].str())) + " " + std::to_string(lineat(m[1].str())));
  }
  return found;
}

class Drawboard : public testing::TestWithParam<Case> {};

TEST_P(Drawboard, DrawsTheGridStarsStonesMarkAndLabelsWhereTheGeometrySays) {
  const Case& c = GetParam();
  std::vector<std::int8_t> board(static_cast<std::size_t>(c.lines * c.lines), 0);
  for (const stone& s : c.stones)
    board[static_cast<std::size_t>(s.row * c.lines + s.column)] =
        static_cast<std::int8_t>(s.colour);
  const std::string svg = drawboard(board, c.lines, c.last);

  const std::string side = std::to_string(diagramsize(c.lines));
  EXPECT_EQ(svg.find(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + side + R"(" height=")" +
                     side + R"(" viewBox="0 0 )" + side + " " + side + R"(">)"),
            0u);
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  EXPECT_EQ(circlesof(svg), c.circles);

  // The grid: every line from the first to the last, and nothing else.
  std::smatch path;
  ASSERT_TRUE(std::regex_search(svg, path, std::regex(R"re(<path [^>]* d="([^"]*)")re")));
  std::multiset<std::string> segments, want;
  const std::string d = path[1].str();
  static const std::regex segment(R"re(M(\d+) (\d+)([HV])(\d+))re");
  for (std::sregex_iterator at(d.begin(), d.end(), segment), end; at != end; ++at) {
    const std::smatch& m = *at;
    const bool across = m[3] == "H";
    segments.insert(std::string(across ? "row " : "column ") +
                    std::to_string(lineat((across ? m[2] : m[1]).str())) + " " +
                    std::to_string(lineat((across ? m[1] : m[2]).str())) + "-" +
                    std::to_string(lineat(m[4].str())));
  }
  for (int k = 0; k < c.lines; ++k) {
    const std::string span = " 0-" + std::to_string(c.lines - 1);
    want.insert("row " + std::to_string(k) + span);
    want.insert("column " + std::to_string(k) + span);
  }
  EXPECT_EQ(segments, want);

  // The labels on the top edge, left to right, and on the left, top down.
  std::string top;
  std::vector<std::string> left, wantleft;
  static const std::regex label(R"re(<text x="(\d+)" y="(\d+)">([^<]*)</text>)re");
  for (std::sregex_iterator at(svg.begin(), svg.end(), label), end; at != end; ++at) {
    const std::smatch& m = *at;
    const int x = std::stoi(m[1].str()), y = std::stoi(m[2].str());
    if (y == diagrammargin / 2 && lineat(m[1].str()) >= 0) top += m[3].str();
    if (x == diagrammargin / 2 && lineat(m[2].str()) >= 0) left.push_back(m[3].str());
  }
  for (int k = c.lines; k >= 1; --k) wantleft.push_back(std::to_string(k));
  EXPECT_EQ(top, c.letters);
  EXPECT_EQ(left, wantleft);
}

// Takes a set and more; gives their union.
std::set<std::string> with(std::set<std::string> all, std::initializer_list<std::string> more) {
  all.insert(more);
  return all;
}

const std::set<std::string> stars9 = {"star 2 2", "star 2 6", "star 6 2", "star 6 6", "star 4 4"};
const std::set<std::string> stars13 = {"star 3 3", "star 3 9", "star 9 3", "star 9 9", "star 6 6"};
const std::set<std::string> stars19 = {"star 3 3",  "star 3 9",  "star 3 15",
                                       "star 9 3",  "star 9 9",  "star 9 15",
                                       "star 15 3", "star 15 9", "star 15 15"};

INSTANTIATE_TEST_SUITE_P(
    Positions, Drawboard,
    testing::Values(
        Case{"empty9", 9, {}, -1, "ABCDEFGHJ", stars9},
        Case{"empty13", 13, {}, -1, "ABCDEFGHJKLMN", stars13},
        Case{"empty19", 19, {}, -1, "ABCDEFGHJKLMNOPQRST", stars19},
        // Row 0 is the top row; the last move a White stone, ringed dark.
        Case{"whitelast",
             9,
             {{0, 1, 1}, {8, 0, 2}, {2, 6, 2}},
             8 * 9 + 0,
             "ABCDEFGHJ",
             with(stars9, {"black 0 1", "white 8 0", "white 2 6", "darkring 8 0"})},
        Case{"blacklastonastar",
             19,
             {{9, 9, 1}, {3, 15, 2}},
             9 * 19 + 9,
             "ABCDEFGHJKLMNOPQRST",
             with(stars19, {"black 9 9", "white 3 15", "lightring 9 9"})},
        Case{"nolast",
             13,
             {{12, 12, 1}, {0, 0, 2}},
             -1,
             "ABCDEFGHJKLMN",
             with(stars13, {"black 12 12", "white 0 0"})},
        Case{"lastonanemptypoint", 9, {{1, 1, 1}}, 5, "ABCDEFGHJ", with(stars9, {"black 1 1"})},
        Case{"lastofftheboard", 9, {{8, 8, 2}}, 81, "ABCDEFGHJ", with(stars9, {"white 8 8"})}),
    casename);

TEST(Drawboard, GivesNothingForABoardNotOfItsLines) {
  EXPECT_EQ(drawboard(std::vector<std::int8_t>(80, 0), 9, -1), "");
  EXPECT_EQ(drawboard({}, 0, -1), "");
  EXPECT_NE(drawboard(std::vector<std::int8_t>(81, 0), 9, -1), "");
}

}  // namespace
