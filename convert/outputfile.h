// The output file on disk: written whole into a file of its own and only
// then given its name, so that the name holds at every instant nothing, the
// complete earlier file or the complete new one; never through a link. Every
// call works relative to the descriptor of the output's folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "convert/descriptor.h"

// Takes nothing; gives the mode of new files, 0666 less the process's umask,
// as fopen gives it where no default ACL applies (the umask is read and set
// back as it was). Read once at start: the umask is process-wide and not safe
// to read in threads.
mode_t outputmode();

// How writeoutput gives the new file its name.
enum class naming {
  link,     // the name is thought free: linked, EEXIST when it is taken
  free,     // the name was free when looked at: linked, or replaced when taken meanwhile
  replace,  // whatever the name holds is replaced whole
};

// Takes the descriptor of the output's folder, the output's name in it, the
// new bytes, the mode to create the file with (the kernel takes the umask or
// the folder's default ACL from it, as for fopen's 0666) and how to name it;
// writes the bytes into an unnamed file in the folder (a named temporary
// .NAME.XXXXXX where the file system has no unnamed files) and gives it the
// name: linked when the name is free, else renamed over whatever the name
// holds (a link, a FIFO, a device, a file), whose target is never opened.
// Gives 0, or the errno of the failure, with the name as it was and no
// temporary file left; with naming::link, EEXIST when the name was taken.
int writeoutput(int folder, std::string_view name, std::string_view bytes, mode_t mode, naming how);

// Takes the descriptor of a folder (or AT_FDCWD), a name relative to it and
// bytes; gives whether the name holds a regular file with exactly these
// bytes. Opens it without following a link, waiting on a FIFO or updating
// its access time, confirms with fstat that it is a regular file of that
// size and compares; any failure to look gives false.
bool holdsexactly(int folder, const char* name, std::string_view bytes);

// Takes an open regular file, read from its start, and bytes; gives whether
// it holds exactly these bytes: one read of their size and one byte more
// where that fits a small buffer, else bounded chunks.
bool readsexactly(int fd, std::string_view bytes);

// Takes a file's path; gives a temporary path beside it: the folder, then
// "." + name + "." + six random letters or digits, the name cut so that the
// whole name fits in NAME_MAX bytes.
std::string temporaryname(std::string_view path);

// A new file under a temporary name.
struct temporaryfile {
  descriptor file;   // open for writing, or none
  std::string path;  // its name, relative to the folder it was made in
  int error = 0;     // why it could not be made, or 0
};

// Takes the descriptor of a folder (or AT_FDCWD), a file's path relative to
// it and a mode; makes a new file under a fresh temporary name beside it
// with open(O_CREAT | O_EXCL | O_NOFOLLOW) and that mode, which the kernel
// takes the umask or a default ACL from (never through a link; a name taken
// meanwhile is tried again with another). Gives it open, or the errno with no
// file left.
temporaryfile createtemporary(int folder, std::string_view path, mode_t mode);

// Takes a file's path and a mode; createtemporary relative to the current folder.
temporaryfile createtemporary(const std::string& path, mode_t mode);

// A file of scratch for a run, read back before it ends: open, or the errno.
struct spillfile {
  descriptor file;
  int error = 0;
};

// Takes the path of a file; gives a new file beside it, open for reading and
// writing, made with O_EXCL | O_NOFOLLOW (never through a link) and unlinked
// at once, so that nothing of it is left whatever happens to the run.
spillfile makespill(const std::string& beside);
