/*
 * Gives tests something to compare a run against: the library's own conversion of a record, and
 * snapshots of folders, whose sorted containers make the order of the directory listing
 * irrelevant.
 */
#include "testing/records.h"

#include "convert/convertrecord.h"
#include "testing/loadmemory.h"
#include "testing/runtool.h"
#include "testing/testtext.h"

std::string expectedcsv(const std::string& record) {
  const loadedbytes loaded = loadmemory(bytesof(record));
  std::string out;
  // A refusal gives "" whatever out holds by then.
  return convertrecord({loaded.text.get(), loaded.length}, out) == outcome::converted ? out : "";
}

std::set<std::string> names(const std::filesystem::path& dir) {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) found.insert(e.path().filename());
  return found;
}

std::map<std::string, std::string> listtree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(root);
    // Looks at the entry itself, so a link to a file or folder, or a dangling one, is listed as a
    // link.
    const auto status = it->symlink_status();
    if (fs::is_symlink(status))
      seen[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(status))
      seen[name] = readfile(it->path());
    else if (fs::is_directory(status))
      seen[name] = "<folder>";
    else
      seen[name] = "<other>";
  }
  return seen;
}
