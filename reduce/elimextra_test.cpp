#include "reduce/elimextra.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/testtext.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

class ElimExtra : public testing::TestWithParam<Case> {};

TEST_P(ElimExtra, KeepsParenthesesAndMoveNodes) {
  const auto src = marked(GetParam().in);
  std::vector<unsigned char> dst(src.size());
  const std::size_t n = elimextra(src, dst);
  EXPECT_EQ(shown(dst, n), GetParam().out + "<END>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElimExtra,
    testing::Values(Case{"RootSetupAndAnnotationsGo",
                         "(;GM[1]FF[4]SZ[19]AB[DD][PP];B[PD]BL[30];W[DD](;B[QQ])(;B[CC];W[]))",
                         "(;B[PD];W[DD](;B[QQ])(;B[CC];W[]))"},
                    Case{"SetupNodeVanishes", "(;SZ[9];AB[CC];W[EE])", "(;W[EE])"},
                    Case{"OtherBPropertyFirstKeepsOnlyIt", "(;BL[30]B[PD])", "(;BL[30])"},
                    Case{"MoveAfterAnotherPropertyDropped", "(;N[NAME]B[PD];W[DD])", "(;W[DD])"},
                    Case{"EscapedBracketEndsAValue", "(;GN[A\\]B];B[PD])", "(;B[PD])"},
                    Case{"ByteAfterTheLetterIsNotExamined", "(;B]X];W[DD])", "(;B]X];W[DD])"},
                    Case{"ParenthesisInsideAValueIsData", "(;GN[(];B[PD])", "(;B[PD])"},
                    Case{"TruncatedNodeCopiedWithoutTheMarker", "(;B[PD];W[PD", "(;B[PD];W[PD"},
                    Case{"TruncatedAfterTheLetter", "(;B[PD];W", "(;B[PD];W"},
                    Case{"TruncatedAfterTheBracket", "(;B[PD];W[", "(;B[PD];W["},
                    Case{"TruncatedValueEndsTheScan", "(;B[PD]GN[OPEN (;W", "(;B[PD]"},
                    Case{"SemicolonAtTheEnd", "(;B[PD];", "(;B[PD]"},
                    Case{"OnlyTheMarker", "", ""}),
    casename);

// The stage written the plain way, to check the one-step paths of the real
// one against.
std::string plainelimextra(const std::string& in) {
  std::string out;
  const auto close = [&](std::size_t from) {
    const std::size_t k = in.find(']', from);
    return k == std::string::npos ? in.size() : k;
  };
  for (std::size_t i = 0; i < in.size();) {
    const char c = in[i];
    if (c == '[') {
      i = close(i + 1) + 1;
    } else if (c == '(' || c == ')') {
      out += c;
      ++i;
    } else if (c == ';' && i + 1 < in.size() && (in[i + 1] == 'B' || in[i + 1] == 'W')) {
      const std::size_t stop = i + 2 >= in.size() ? in.size() : close(i + 3);
      const std::size_t to = stop < in.size() ? stop + 1 : in.size();
      out += in.substr(i, to - i);
      i = to;
    } else {
      ++i;
    }
  }
  return out;
}

TEST(ElimExtraDifferential, MatchesThePlainForm) {
  std::mt19937 random(17);
  const std::string pieces[] = {";B[PD]", ";W[]", ";B", ";W[", "]", "[", "(",  ")",
                                "BL[30]", "N[X]", ";",  "PD",  "B", "W", "]]", "[]"};
  for (int round = 0; round < 20000; ++round) {
    const std::string text = randomtext(random, pieces, 30);
    const auto src = marked(text);
    std::vector<unsigned char> dst(src.size());
    const std::size_t n = elimextra(src, dst);
    ASSERT_EQ(shown(dst, n), plainelimextra(text) + "<END>") << "text: " << text;
  }
}

}  // namespace
