/*
 * Checks the parsing of memory.max texts against a table of cases, and the default budget against
 * the physical memory of the machine running the test.
 */
#include "tree/memorylimit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/testtext.h"

namespace {

struct memorymaxcase {
  const char* name;
  const char* text;
  std::optional<std::uint64_t> bytes;
};

class MemoryMax : public testing::TestWithParam<memorymaxcase> {};

TEST_P(MemoryMax, GivesTheLimitInBytes) {
  EXPECT_EQ(parsememorymax(GetParam().text), GetParam().bytes);
}

// 8 << 30 is 8589934592, the first text's number. The last text is above 18446744073709551615, the
// most 64 bits hold, so it must give nothing rather than a wrapped value.
INSTANTIATE_TEST_SUITE_P(
    Texts, MemoryMax,
    testing::Values(memorymaxcase{"limit", "8589934592\n", std::uint64_t{8} << 30},
                    memorymaxcase{"nolineend", "4096", 4096u},
                    memorymaxcase{"none", "max\n", std::nullopt},
                    memorymaxcase{"empty", "", std::nullopt},
                    memorymaxcase{"garbage", "12 34\n", std::nullopt},
                    memorymaxcase{"overflows", "99999999999999999999\n", std::nullopt}),
    casename);

TEST(DefaultBudget, IsAtMostHalfThePhysicalMemory) {
  const auto physical = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
  // Only an upper bound: under a cgroup limit below the physical memory the budget is smaller, and
  // equality would fail.
  EXPECT_LE(defaultbudget(), physical / 2);
  EXPECT_GE(defaultbudget(), 1u);
}

}  // namespace
