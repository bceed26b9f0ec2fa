// The --report file, written as a finalfile: into a temporary file beside it
// and given its name at the end, so that it is at every instant absent, the
// complete old report or the complete new one; a descriptor, a FIFO, a
// character device or a link to one of those last two is written through
// instead.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "convert/claims.h"
#include "tree/finalfile.h"

struct reportfile {
  finalfile out;
  std::string pending;  // lines not written yet
  int error = 0;        // the first write's errno, or 0
  // Every line kept until finishreport: a report written through that names
  // a pack which may yet not be written. Kept in memory, and beyond a buffer's
  // worth in a scratch file (makespill), so that a report of any length is
  // held in a buffer's memory.
  bool held = false;
  descriptor spill;
};

// Takes a holder, the report's path, the mode of a new file and what says
// whether the run was stopped; opens where the report goes (see openfinal)
// and puts the header line in the holder's buffer. Gives 0 or the errno.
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

// Takes an open report; closes it unwritten: the lines not yet written are
// dropped, and the temporary file never gets the report's name.
void dropreport(reportfile& report);
