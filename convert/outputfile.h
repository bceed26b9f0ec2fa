// The output file on disk: written whole into a file of its own and only
// then given its name, so that the name holds at every instant nothing, the
// complete earlier file or the complete new one; never through a link.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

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

// Takes an output's name; gives a temporary name beside it, "." + name + "."
// + six random letters or digits, the name cut so that the whole fits in
// NAME_MAX bytes.
std::string temporaryname(std::string_view name);
