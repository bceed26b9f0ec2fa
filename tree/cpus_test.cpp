// The default number of workers: the cgroup's quota and the affinity mask.
#include "tree/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include "testing/testtext.h"

namespace {

struct cpumaxcase {
  const char* name;
  const char* text;
  // Nothing here means that the text sets no quota, which is not the same as a quota of one
  // processor.
  std::optional<unsigned> cpus;
};

class CpuMax : public testing::TestWithParam<cpumaxcase> {};

TEST_P(CpuMax, GivesTheQuotaInProcessors) {
  EXPECT_EQ(parsecpumax(GetParam().text), GetParam().cpus);
}

// 1000 of 100000 is a hundredth of a processor and still gives 1. A missing period, a period of 0
// and "max" all give nothing.
INSTANTIATE_TEST_SUITE_P(Texts, CpuMax,
                         testing::Values(cpumaxcase{"none", "max 100000\n", std::nullopt},
                                         cpumaxcase{"two", "200000 100000\n", 2u},
                                         cpumaxcase{"roundsup", "150000 100000\n", 2u},
                                         cpumaxcase{"atleastone", "1000 100000\n", 1u},
                                         cpumaxcase{"noperiod", "200000\n", std::nullopt},
                                         cpumaxcase{"zeroperiod", "200000 0\n", std::nullopt},
                                         cpumaxcase{"empty", "", std::nullopt},
                                         cpumaxcase{"garbage", "x y\n", std::nullopt}),
                         casename);

// The real affinity mask of this process, narrowed to one and then two of its
// processors, bounds the default.
TEST(DefaultJobs, FollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Taken under the full mask, so it already holds any cgroup quota, which narrowing the mask does
  // not change.
  const unsigned before = defaultjobs();
  EXPECT_GE(before, 1u);
  EXPECT_LE(before, static_cast<unsigned>(CPU_COUNT(&all)));
  cpu_set_t some;
  CPU_ZERO(&some);
  unsigned added = 0;
  // The mask grows by one allowed processor a pass, and the loop ends early where only one is
  // allowed.
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && added < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &some);
    ++added;
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    // With a quota of 1, before is 1 and the second pass still expects 1, not 2.
    EXPECT_EQ(defaultjobs(), std::min(added, before));
  }
  // The mask belongs to the running test process, so it is put back for what runs after.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
