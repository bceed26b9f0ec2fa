// The cgroup v2 folders of this process, where the limits on what it may use
// (cpu.max, memory.max) are set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Takes the text of /proc/self/cgroup; gives the path of the process's
// cgroup v2 ("/a/b" from the line "0::/a/b"), or nothing when it has none.
std::optional<std::string> cgroupv2path(std::string_view text);

// Takes the folder where the v2 hierarchy is mounted and a cgroup's path
// ("/a/b"); gives the folders of that cgroup and of every cgroup above it,
// its own first and the root last.
std::vector<std::string> cgroupchain(std::string_view root, std::string_view cgroup);

// Takes nothing; gives the folders of this process's cgroup v2 and of every
// cgroup above it, its own first, or none when it has no v2 cgroup. Each may
// set a limit; the lowest holds.
std::vector<std::string> owncgroupfolders();

// Takes a path; gives the file's text, or "" when it cannot be read.
std::string readtext(const std::string& path);
