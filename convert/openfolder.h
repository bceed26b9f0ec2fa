// A folder held open by its descriptor, so that what is done in it (records
// opened, outputs looked at, written and named) happens in that folder
// whatever its path comes to name meanwhile.
#pragma once

#include <sys/types.h>

#include <memory>

#include "convert/descriptor.h"

// An open folder and its identity (device and inode, for the claims).
struct openfolder {
  descriptor fd;
  dev_t device = 0;
  ino_t inode = 0;
};

// A folder shared by whoever still works in it; closed when the last one is done.
using folderref = std::shared_ptr<const openfolder>;

// A folder opened, or why not.
struct openedfolder {
  std::shared_ptr<openfolder> folder;  // null when it could not be opened
  int error = 0;                       // its errno, or 0
};

// Takes the descriptor a name is relative to (AT_FDCWD for a path), the name
// and whether a link at the name's last component is followed; opens the
// folder (O_DIRECTORY, and O_NOFOLLOW unless asked) and reads its identity.
// Gives it, or the errno (ENOTDIR or ELOOP for a link not followed, EMFILE
// when this process has no descriptor left).
openedfolder openfolderat(int at, const char* name, bool followlink);
