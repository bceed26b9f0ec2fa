/*
 * Finds the cgroup v2 folders whose limits bind this process. owncgroupfolders takes the cgroup's
 * path from /proc/self/cgroup, picks the first mount point that looks like a v2 hierarchy and lets
 * cgroupchain list the folders up to its root.
 */
#include "tree/cgroup.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "convert/paths.h"

std::string readtext(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<std::string> cgroupv2path(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    // Dropping three characters keeps the slash: 0::/a/b gives /a/b.
    if (line.starts_with("0::/")) return std::string(line.substr(3));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return std::nullopt;
}

std::vector<std::string> cgroupchain(std::string_view root, std::string_view cgroup) {
  std::vector<std::string> folders;
  std::string_view folder = cgroup;
  while (true) {
    // The root adds nothing, so /a/b under /r gives /r/a/b, /r/a and /r.
    folders.push_back(std::string(root) + (folder == "/" ? "" : std::string(folder)));
    if (folder == "/" || folder.empty()) break;
    const std::size_t slash = folder.rfind('/');
    folder = slash == 0 || slash == std::string_view::npos ? "/" : folder.substr(0, slash);
  }
  return folders;
}

std::vector<std::string> owncgroupfolders() {
  const auto cgroup = cgroupv2path(readtext("/proc/self/cgroup"));
  if (!cgroup) return {};
  // The v2 hierarchy is at /sys/fs/cgroup, or at /sys/fs/cgroup/unified on
  // machines that mount both versions.
  for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
    // One sign is enough: a controllers file with text, or a cgroup.procs that opens.
    if (readtext(joinpath(root, "cgroup.controllers")).empty() &&
        !std::ifstream(joinpath(root, "cgroup.procs")))
      continue;
    return cgroupchain(root, *cgroup);
  }
  return {};
}
