// The --report file: written as a finalfile (into a temporary file beside it
// and given its name at the end, so that it is at every instant absent, the
// complete old report or the complete new one; a FIFO, a device or a link to
// one, such as /dev/stdout, is written through instead).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "tree/finalfile.h"

struct reportfile {
  finalfile out;
  std::string pending;  // lines not written yet
  int error = 0;        // the first write's errno, or 0
};

// Takes a holder, the report's path and the mode of a new file; opens the
// temporary file, or the file itself when it is a FIFO or a device, and
// writes the header line into the holder's buffer. Gives 0 or the errno.
int openreport(reportfile& report, const std::string& path, mode_t mode);

// Takes an open report and a line; adds the line, writing out the buffer when
// it grows large. A failure is kept in report.error.
void addreport(reportfile& report, std::string_view line);

// Takes an open report; writes what is left, closes it and gives the
// temporary file the report's name. Gives 0 or the errno of the first
// failure (and then the temporary file is removed).
int finishreport(reportfile& report);
