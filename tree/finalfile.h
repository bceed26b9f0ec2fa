// A file that a run writes once and names at its end, the report or the
// pack: written into a temporary file beside its path and given that name
// at the end, so that the path holds at every instant nothing, the complete
// old file or the complete new one; a descriptor, a FIFO, a character device
// or a link to one of those last two is written through instead, and nothing
// else is written in a folder of devices. And what a run must never write
// so: a file it reads, or where it writes outputs.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/claims.h"
#include "convert/descriptor.h"
#include "convert/outputfile.h"

struct finalfile {
  finalfile() = default;
  finalfile(const finalfile&) = delete;
  finalfile& operator=(const finalfile&) = delete;
  // Closes the file; a temporary file that never got its name is removed.
  ~finalfile();

  descriptor file;
  std::string path;       // the name it gets
  descriptor folder;      // the folder it is made in, open, while a temporary file is written
  std::string temporary;  // the temporary file's name in that folder, or "" when written through
};

// What a file the run writes at its end would be to the run.
enum class finalclash {
  none,
  read,    // a file the run reads (or may read)
  output,  // a place where the run may write an output
};

// Takes a file's path ("-" for standard output), the start PATHs and --into
// ("" for none); gives what the file at that path is to the run: read when
// its name is a record's, an archive's or a compressed record's (isrecordname,
// getarchivefolder, getcompressedrecord) wherever it lies, or it is a start
// PATH (the same text, the same device and inode, a link to one or the file
// one links to); output when its name ends in .csv in any case and its folder
// lies, as the system resolves it, in a start folder's tree, in DIR's, in the
// folder an archive given as PATH stands for, or it is a start record's
// output beside it.
finalclash findclash(const std::string& path, const std::vector<std::string>& starts,
                     const std::string& into);

// Takes an open folder; gives whether it lies on a file system of devices or
// of the kernel's own files: devtmpfs (told by /proc/self/mountinfo, as it
// says tmpfs to statfs), the file system mounted at /dev whatever its type
// (when /dev is a mount of its own), devpts, procfs or sysfs. No file is
// ever made or renamed there.
bool isdevicefolder(int folder);

// What openfinal gives for a path in a folder of devices (see isdevicefolder)
// that is neither a device nor a FIFO; not an errno.
constexpr int indevicefolder = -2;

// Takes what openfinal or finishfinal gave, not 0; gives its reason as
// messages show it.
std::string describefinal(int failure);

// Takes two paths of files a run writes ("-" for standard output); gives
// whether they name the same file: the same text, the same device and inode,
// or the same name in the same folder.
bool issamefile(const std::string& a, const std::string& b);

// Takes a holder, the file's path, the mode of a new file and what says
// whether the run was stopped; opens where the file goes. "-", and /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N however spelled (told by the
// folder they resolve to, by device and inode), are the descriptor itself (a
// copy of it); a FIFO or a character device, or a link to one, is opened for
// writing, without truncation, a FIFO's reader waited for until stopped()
// says so (then EINTR); a folder, or a link to one, is EISDIR, a block device
// or a socket ENOTSUP; anything else in a folder of devices is
// indevicefolder; anything else gets a temporary file beside it, in its own
// folder, held open. Gives 0, the errno or indevicefolder.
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

// Takes the path of the file a run writes at its end and whether it is
// written through (a descriptor, a FIFO, a device); gives the path beside
// which its scratch files are made: the file's own, or for one written
// through a name in $TMPDIR (/tmp when unset).
std::string getspillbeside(const std::string& path, bool through);
