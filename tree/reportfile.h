// The --report file: written into a temporary file beside it and given its
// name at the end, so that it is at every instant absent, the complete old
// report or the complete new one; a descriptor, a FIFO, a character device
// or a link to one of those last two is written through instead.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/claims.h"
#include "convert/descriptor.h"

struct reportfile {
  reportfile() = default;
  reportfile(const reportfile&) = delete;
  reportfile& operator=(const reportfile&) = delete;
  // Closes the file; a temporary file that never got its name is removed.
  ~reportfile();

  descriptor file;
  std::string path;       // the report's name
  std::string temporary;  // the temporary file being written, or "" when written through
  std::string pending;    // lines not written yet
  int error = 0;          // the first write's errno, or 0
};

// Takes the report's path ("-" for standard output), the start PATHs and
// --into ("" for none); gives whether the run would read the file at that
// path: it is a start PATH, a link to one or the file one links to (by
// device and inode), or its name is a record's and its folder lies, as the
// system resolves it, in a start folder's tree but not in DIR (not searched).
bool isreadbyrun(const std::string& report, const std::vector<std::string>& starts,
                 const std::string& into);

// Takes a holder, the report's path, the mode of a new file and what says
// whether the run was stopped; opens where the report goes and puts the
// header line in the holder's buffer. "-", /dev/stdout, /dev/stderr,
// /dev/fd/N and /proc/self/fd/N are the descriptor itself (a copy of it); a
// FIFO or a character device, or a link to one, is opened for writing,
// without truncation, a FIFO's reader waited for until stopped() says so
// (then EINTR); a folder, or a link to one, is EISDIR, a block device or a
// socket ENOTSUP; anything else gets a temporary file beside it, in its own
// folder. Gives 0 or the errno.
int openreport(reportfile& report, const std::string& path, mode_t mode,
               const std::function<bool()>& stopped);

// Takes an open report and a line; adds the line, writing out the buffer when
// it grows large. A failure is kept in report.error.
void addreport(reportfile& report, std::string_view line);

// Takes an open report; gives the device and inode of the regular file that
// stands at its name now, which finishreport would replace, or nothing (it
// is written through, or nothing regular stands there).
std::optional<recordid> getreplaced(const reportfile& report);

// Takes an open report; writes what is left, closes it and gives the
// temporary file the report's name. Gives 0 or the errno of the first
// failure (and then the temporary file is removed).
int finishreport(reportfile& report);
