// The output file on disk: written whole into a file of its own and only
// then given its name, so that the name holds at every instant nothing, the
// complete earlier file or the complete new one; never through a link.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "convert/descriptor.h"

// Takes nothing; gives the mode of new outputs, 0666 less the process's
// umask, as fopen gives it (the umask is read and set back as it was). Read
// once at start: the umask is process-wide and not safe to read in threads.
mode_t outputmode();

// Takes the output's path, the new bytes, the mode to give the file and
// whether the path was free when looked at (lstat); writes the bytes into an
// unnamed file in the output's folder (a named temporary .NAME.XXXXXX where
// the file system has no unnamed files), sets its mode, and gives it the
// name: linked when the name is free, else renamed over whatever the name
// holds (a link, a FIFO, a device, a file), whose target is never opened.
// Gives 0, or the errno of the failure, with the name as it was and no
// temporary file left.
int writeoutput(const std::string& path, std::string_view bytes, mode_t mode, bool free);

// Takes a path and bytes; gives whether the path names a regular file holding
// exactly these bytes. Opens it without following a link or waiting on a
// FIFO and compares in bounded chunks; any failure to look gives false.
bool holdsexactly(const std::string& path, std::string_view bytes);

// Takes a file's path; gives a temporary path beside it: the folder, then
// "." + name + "." + six random letters or digits, the name cut so that the
// whole name fits in NAME_MAX bytes.
std::string temporaryname(std::string_view path);

// A new file under a temporary name.
struct temporaryfile {
  descriptor file;   // open for writing, or none
  std::string path;  // its name
  int error = 0;     // why it could not be made, or 0
};

// Takes a file's path and a mode; makes a new file with that mode under a
// fresh temporary name beside it (never through a link; a name taken
// meanwhile is tried again with another). Gives it open, or the errno with no
// file left.
temporaryfile createtemporary(const std::string& path, mode_t mode);
