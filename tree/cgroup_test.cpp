// The process's cgroup v2 and the folders above it, where its limits are set.
#include "tree/cgroup.h"

#include <gtest/gtest.h>

namespace {

TEST(Cgroup, FindsTheUnifiedLine) {
  EXPECT_EQ(cgroupv2path("0::/user.slice/a.scope\n"), "/user.slice/a.scope");
  EXPECT_EQ(cgroupv2path("12:cpu,cpuacct:/x\n1:name=systemd:/y\n0::/z\n"), "/z");
  EXPECT_EQ(cgroupv2path("0::/\n"), "/");
  EXPECT_EQ(cgroupv2path("4:memory:/m\n"), std::nullopt);
  EXPECT_EQ(cgroupv2path(""), std::nullopt);
}

TEST(Cgroup, ClimbsFromItsOwnFolderToTheRoot) {
  EXPECT_EQ(cgroupchain("/sys/fs/cgroup", "/user.slice/a.scope"),
            (std::vector<std::string>{"/sys/fs/cgroup/user.slice/a.scope",
                                      "/sys/fs/cgroup/user.slice", "/sys/fs/cgroup"}));
  EXPECT_EQ(cgroupchain("/sys/fs/cgroup", "/"), std::vector<std::string>{"/sys/fs/cgroup"});
}

// This process's own folder is where /proc/self/cgroup says, and exists.
TEST(Cgroup, FindsThisProcessesFolders) {
  const auto path = cgroupv2path(readtext("/proc/self/cgroup"));
  const auto folders = owncgroupfolders();
  if (!path || folders.empty()) GTEST_SKIP() << "no cgroup v2 here";
  EXPECT_TRUE(folders.front().ends_with(*path == "/" ? "" : *path)) << folders.front();
  EXPECT_FALSE(readtext(folders.front() + "/cgroup.procs").empty());
}

}  // namespace
