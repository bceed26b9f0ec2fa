#include "reduce/elimextra.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testtext.h"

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
    testing::Values(
        Case{"RootSetupAndAnnotationsGo",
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

}  // namespace
