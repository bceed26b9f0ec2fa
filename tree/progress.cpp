/*
 * Rewrites one terminal line in place; width and shown remember what the last write left there, so
 * clearing an unshown line writes nothing.
 */
#include "tree/progress.h"
#include "convert/fdwrite.h"

#include <string>

int drawprogress(terminalline& line, std::string_view text) {
  // Only a carriage return and blanks: no terminal capabilities needed.
  std::string bytes = "\r";
  bytes += text;
  // Seven bytes over ten add three blanks.
  if (text.size() < line.width) bytes.append(line.width - text.size(), ' ');
  line.width = text.size();
  line.shown = true;
  return writeall(line.fd, bytes);
}

int clearprogress(terminalline& line) {
  if (!line.shown) return 0;
  std::string bytes = "\r";
  bytes.append(line.width, ' ');
  bytes += '\r';
  line.shown = false;
  line.width = 0;
  return writeall(line.fd, bytes);
}
