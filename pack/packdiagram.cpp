#include "pack/packdiagram.h"

#include <string_view>
#include <vector>

namespace {

constexpr std::string_view columnletters = "ABCDEFGHJKLMNOPQRSTUVWXYZ";

// Takes a board's lines; gives its star points as (row, column).
std::vector<std::pair<int, int>> starpointsof(int lines) {
  std::vector<int> at;
  if (lines == 9) at = {2, 6};
  if (lines == 13) at = {3, 9};
  if (lines == 19) at = {3, 9, 15};
  std::vector<std::pair<int, int>> points;
  for (const int row : at)
    for (const int column : at) points.emplace_back(row, column);
  // The centre, which 19 lines already have among the others.
  if (lines == 9 || lines == 13) points.emplace_back(lines / 2, lines / 2);
  return points;
}

// Takes a row or column; gives where its line lies in pixels.
int placeof(int index) { return diagrammargin + index * diagramcell; }

// Takes the SVG so far, a centre, a radius and the rest of the circle's
// attributes; adds the circle.
void addcircle(std::string& svg, int row, int column, int radius, std::string_view rest) {
  svg += "<circle cx=\"" + std::to_string(placeof(column)) + "\" cy=\"" +
         std::to_string(placeof(row)) + "\" r=\"" + std::to_string(radius) + "\" ";
  svg += rest;
  svg += "/>\n";
}

// Takes the SVG so far, a place and a label; adds the label centred there.
void addlabel(std::string& svg, int x, int y, std::string_view label) {
  svg += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\">";
  svg += label;
  svg += "</text>\n";
}

}  // namespace

std::string drawboard(std::span<const std::int8_t> board, int lines, int lastpoint) {
  if (lines < 1 || lines > static_cast<int>(columnletters.size()) ||
      board.size() != static_cast<std::size_t>(lines * lines))
    return "";
  const std::string side = std::to_string(diagramsize(lines));
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + side + "\" height=\"" +
                    side + "\" viewBox=\"0 0 " + side + " " + side + "\">\n";
  svg += "<rect width=\"" + side + "\" height=\"" + side + "\" fill=\"#dcb35c\"/>\n";
  const std::string first = std::to_string(placeof(0)), last = std::to_string(placeof(lines - 1));
  svg += "<path stroke=\"#000\" stroke-width=\"1\" d=\"";
  for (int k = 0; k < lines; ++k) {
    const std::string at = std::to_string(placeof(k));
    svg += "M" + first + " " + at + "H" + last + "M" + at + " " + first + "V" + last;
  }
  svg += "\"/>\n";
  for (const auto& [row, column] : starpointsof(lines))
    addcircle(svg, row, column, diagramstar, "fill=\"#000\"");
  // Labels a half cell beyond the outer lines, on every side.
  svg +=
      "<g font-family=\"sans-serif\" font-size=\"12\" fill=\"#000\" text-anchor=\"middle\" "
      "dominant-baseline=\"central\">\n";
  const int near = diagrammargin / 2, far = diagramsize(lines) - diagrammargin / 2;
  for (int k = 0; k < lines; ++k) {
    const std::string_view letter = columnletters.substr(static_cast<std::size_t>(k), 1);
    const std::string number = std::to_string(lines - k);
    addlabel(svg, placeof(k), near, letter);
    addlabel(svg, placeof(k), far, letter);
    addlabel(svg, near, placeof(k), number);
    addlabel(svg, far, placeof(k), number);
  }
  svg += "</g>\n";
  for (int row = 0; row < lines; ++row) {
    for (int column = 0; column < lines; ++column) {
      const int cell = row * lines + column;
      const std::int8_t stone = board[static_cast<std::size_t>(cell)];
      if (stone != 1 && stone != 2) continue;
      addcircle(svg, row, column, diagramstone,
                stone == 1 ? "fill=\"#000\"" : "fill=\"#fff\" stroke=\"#000\" stroke-width=\"1\"");
      if (cell == lastpoint)
        addcircle(svg, row, column, diagrammark,
                  stone == 1 ? "fill=\"none\" stroke=\"#fff\" stroke-width=\"2\""
                             : "fill=\"none\" stroke=\"#000\" stroke-width=\"2\"");
    }
  }
  svg += "</svg>\n";
  return svg;
}
