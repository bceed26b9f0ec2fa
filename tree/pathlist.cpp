#include "tree/pathlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "convert/descriptor.h"

std::vector<std::string> splitpathlist(std::string_view text, char separator) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    if (end > 0) paths.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return paths;
}

int readpathlist(const std::string& file, char separator, std::vector<std::string>& paths) {
  descriptor opened;
  if (file != "-") {
    opened = descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!opened) return errno;
  }
  const int fd = file == "-" ? 0 : opened.get();
  std::string text;
  char block[65536];
  while (true) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  std::vector<std::string> listed = splitpathlist(text, separator);
  paths.insert(paths.end(), std::make_move_iterator(listed.begin()),
               std::make_move_iterator(listed.end()));
  return 0;
}
