// A file that a run writes once and names at its end, the report or the
// pack: written into a temporary file beside its path and given that name
// at the end, so that the path holds at every instant nothing, the complete
// old file or the complete new one; a descriptor, a FIFO, a character device
// or a link to one of those last two is written through instead. And what a
// run must never write so: a file it reads.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/claims.h"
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

// Takes a file's path ("-" for standard output), the start PATHs and --into
// ("" for none); gives whether the run would read the file at that path: it
// is a start PATH, a link to one or the file one links to (by device and
// inode), or its name is a record's (isrecordname) and its folder lies, as
// the system resolves it, in a start folder's tree but not in DIR (not
// searched).
bool isreadbyrun(const std::string& path, const std::vector<std::string>& starts,
                 const std::string& into);

// Takes two paths of files a run writes ("-" for standard output); gives
// whether they name the same file: the same text, the same device and inode,
// or the same name in the same folder.
bool issamefile(const std::string& a, const std::string& b);

// Takes a holder, the file's path, the mode of a new file and what says
// whether the run was stopped; opens where the file goes. "-", /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N are the descriptor itself (a
// copy of it); a FIFO or a character device, or a link to one, is opened for
// writing, without truncation, a FIFO's reader waited for until stopped()
// says so (then EINTR); a folder, or a link to one, is EISDIR, a block device
// or a socket ENOTSUP; anything else gets a temporary file beside it, in its
// own folder. Gives 0 or the errno.
int openfinal(finalfile& out, const std::string& path, mode_t mode,
              const std::function<bool()>& stopped);

// Takes an open file; gives the device and inode of the regular file that
// stands at its name now, which finishfinal would replace, or nothing (it is
// written through, or nothing regular stands there).
std::optional<recordid> getreplaced(const finalfile& out);

// Takes an open file and the errno of the writes into it (0 when they all
// went well); closes it and, when nothing failed, gives the temporary file
// the path's name, replacing whatever stood there (a link is replaced, never
// written through); else removes it. Gives 0 or the first errno.
int finishfinal(finalfile& out, int error);
