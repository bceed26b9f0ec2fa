// A file that a run writes once and names at its end, such as the report or
// the pack: written into a temporary file beside its path and given that
// name at the end, so that the path holds at every instant nothing, the
// complete old file or the complete new one; a FIFO, a device or a link to
// one (such as /dev/stdout) is written through instead.
#pragma once

#include <sys/types.h>

#include <string>

#include "convert/descriptor.h"

struct finalfile {
  finalfile() = default;
  finalfile(const finalfile&) = delete;
  finalfile& operator=(const finalfile&) = delete;
  // Closes the file; a temporary file that never got its name is removed.
  ~finalfile();

  descriptor file;
  std::string path;       // the name it gets
  std::string temporary;  // the temporary file being written, or "" when written through
};

// Takes a holder, the file's path and the mode of a new file; opens a new
// temporary file beside the path, or the path itself when it is a FIFO or a
// device (or a link to one). Gives 0, or the errno (EISDIR for a folder).
int openfinal(finalfile& out, const std::string& path, mode_t mode);

// Takes an open file and the errno of the writes into it (0 when they all
// went well); closes it and, when nothing failed, gives the temporary file
// the path's name, replacing whatever stood there (a link is replaced, never
// written through); else removes it. Gives 0 or the first errno.
int finishfinal(finalfile& out, int error);
