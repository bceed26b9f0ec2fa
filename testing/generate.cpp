/*
 * Builds game records from a seed, each call drawing on one std::mt19937 that its helpers share by
 * reference. The standard fixes that engine's sequence, so adding, dropping or reordering a draw
 * changes what the same seed gives from there on. The text generators place stones without asking
 * the rules; legalgame instead tries its points through replaygame and gives coordinate bytes, not
 * text.
 */
#include "testing/generate.h"

#include <random>
#include <vector>

#include "rules/replay.h"

namespace {

void appendpoint(std::string& out, std::mt19937& random) {
  out += '[';
  // Column and row are drawn in separate statements, which fixes their order; within one
  // expression it could be either.
  out += static_cast<char>('a' + random() % 19);
  out += static_cast<char>('a' + random() % 19);
  out += ']';
}

void appendmoves(std::string& out, std::mt19937& random, int count, int colour) {
  for (int k = 0; k < count; ++k, colour = 1 - colour) {
    out += colour == 0 ? ";B" : ";W";
    appendpoint(out, random);
  }
}

std::string header() {
  return "(;GM[1]FF[4]CA[UTF-8]SZ[19]KM[6.5]\nPB[Black Player]PW[White Player]"
         "DT[2026-01-01]RE[B+R]\nAB[dd][pp]AW[dp][pd]\n";
}

}  // namespace

std::string typicalgame(std::uint32_t seed, int moves) {
  std::mt19937 random(seed);
  std::string out = header();
  // The main line goes on first at a branch; each side line follows the
  // close of the main line it branches from, as editors write them.
  std::vector<std::string> sides;
  int colour = 0;
  for (int k = 0; k < moves; ++k, colour = 1 - colour) {
    out += colour == 0 ? ";B" : ";W";
    appendpoint(out, random);
    if (random() % 8 == 0) out += "C[A thought about this move, with (parens).]";
    out += '\n';
    if (k % 50 == 49) {
      out += '(';
      std::string side;
      // The side line starts with the colour due next in the main line: at k = 49 White has just
      // moved, so both go on with Black.
      appendmoves(side, random, 3, 1 - colour);
      sides.push_back(side);
    }
  }
  // The last branch opened closes first, so the sides go out in reverse: with 100 moves, the side
  // from move 100 precedes the one from move 50.
  for (auto side = sides.rbegin(); side != sides.rend(); ++side) out += ")\n(" + *side + ")";
  out += ")\n";
  return out;
}

std::string commentheavy(std::uint32_t seed, int moves) {
  std::mt19937 random(seed);
  std::string out = header();
  int colour = 0;
  for (int k = 0; k < moves; ++k, colour = 1 - colour) {
    out += colour == 0 ? ";B" : ";W";
    appendpoint(out, random);
    out += "C[";
    const int words = 20 + static_cast<int>(random() % 40);
    for (int w = 0; w < words; ++w) {
      out += w % 9 == 8 ? "see [ref\\] " : "variation ";
    }
    out += "]\n";
  }
  out += ")\n";
  return out;
}

std::string variationtree(std::uint32_t seed, std::size_t variations) {
  std::mt19937 random(seed);
  std::string out = header();
  appendmoves(out, random, 4, 0);
  // The first pass writes the main line, hence <=: 3 later variations make 4 siblings.
  for (std::size_t v = 0; v <= variations; ++v) {
    out += '(';
    appendmoves(out, random, 3, 0);
    out += '(';
    appendmoves(out, random, 1, 1);
    out += ")(";
    appendmoves(out, random, 1, 1);
    out += "))\n";
  }
  out += ")\n";
  return out;
}

std::string nestedrecord(std::uint32_t seed, std::size_t depth) {
  std::mt19937 random(seed);
  std::string out = "(;GM[1]SZ[19]";
  for (std::size_t d = 0; d < depth; ++d) {
    out += '(';
    appendmoves(out, random, 1, static_cast<int>(d % 2));
  }
  out.append(depth, ')');
  out += ")\n";
  return out;
}

std::string sizedtree(std::uint32_t seed, std::size_t bytes) {
  // One later variation takes about 37 bytes.
  return variationtree(seed, bytes / 37);
}

std::string sizedrecord(int shape, std::uint32_t seed, std::size_t bytes) {
  // Bytes per move, variation or level of each shape, as generated.
  switch (shape) {
    // A move's line is 7 bytes, and a 44-byte comment on one in eight adds about 5.5.
    case 0: return typicalgame(seed, static_cast<int>(bytes / 12));
    case 1: return commentheavy(seed, static_cast<int>(bytes / 360));
    case 2: return sizedtree(seed, bytes);
    default: return nestedrecord(seed, bytes / 8);
  }
}

std::vector<unsigned char> legalgame(std::uint32_t seed, int lines, int moves) {
  std::mt19937 random(seed);
  std::vector<unsigned char> played;
  gamerecord game{lines, 0, {}, {}, {}};
  for (int move = 0; move < moves; ++move) {
    bool found = false;
    for (int tries = 0; tries < 50 && !found; ++tries) {
      const bool pass = random() % 60 == 0;
      const auto column = static_cast<unsigned>(random() % static_cast<unsigned>(lines));
      const auto row = static_cast<unsigned>(random() % static_cast<unsigned>(lines));
      played.push_back(pass ? 255 : static_cast<unsigned char>('A' + column));
      played.push_back(pass ? 255 : static_cast<unsigned char>('A' + row));
      game.moves = played;
      capturelist ignored;
      // Each try replays the whole game, so legal reaches move + 1 only if the new move stands
      // too; the time grows with the square of the length.
      found = replaygame(game, ignored).legal == move + 1;
      // A refused pair must go before the next try, or it would stop every later replay.
      if (!found) played.erase(played.end() - 2, played.end());
    }
    if (!found) break;
  }
  return played;
}
