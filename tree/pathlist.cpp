/*
 * Splits a list of paths at a separator byte, either from text already in memory or from a
 * descriptor read in blocks. The reader carries an unfinished path from block to block and appends
 * finished ones straight to the caller's vector. A failure midway therefore leaves the paths added
 * before it.
 */
#include "tree/pathlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "convert/descriptor.h"

std::vector<std::string> splitpathlist(std::string_view text, char separator) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    if (end > 0) paths.emplace_back(text.substr(0, end));
    // Without a separator left, end + 1 would pass the text's end: for "b" it is 2, cut to 1.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return paths;
}

int readpathlist(const std::string& file, char separator, std::vector<std::string>& paths,
                 std::size_t& nulline) {
  descriptor opened;
  if (file != "-") {
    opened = descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!opened) return errno;
  }
  const int fd = file == "-" ? 0 : opened.get();
  try {
    // Paths are taken from each block as it comes, so that the list's text
    // is never held whole beside them.
    std::string path;  // the path begun, not yet ended
    std::size_t line = 1;
    const auto end = [&] {
      if (separator == '\n' && path.find('\0') != std::string::npos) {
        nulline = line;
        return false;
      }
      if (!path.empty()) paths.push_back(std::move(path));
      // A moved-from string has unspecified contents, so it is emptied before the next path.
      path.clear();
      ++line;
      return true;
    };
    char block[65536];
    while (true) {
      const ssize_t got = read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) break;
      std::string_view rest(block, static_cast<std::size_t>(got));
      for (std::size_t at; (at = rest.find(separator)) != std::string_view::npos;
           rest.remove_prefix(at + 1)) {
        path.append(rest.substr(0, at));
        if (!end()) return nulinline;
      }
      // The block's unended tail waits here for the next block's first piece.
      path.append(rest);
    }
    // A last path need not be ended.
    if (!end()) return nulinline;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}
