// The walk over the trees below the start PATHs: it finds entries and hands
// each, and each failure, to a visitor, which decides what to do with them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/listfolder.h"
#include "convert/openfolder.h"

// What an entry found is, as the file system says, links not followed below
// a start PATH.
enum class entrykind {
  startfile,  // a start PATH that is a regular file (or a link to one)
  startfifo,  // a start PATH that is a FIFO (or a link to one)
  file,       // a regular file in a folder searched
  filelink,   // a link in a folder searched to a regular file
  folder,     // a folder opened for searching: a start PATH or one found below it
  other,      // anything else: FIFOs, devices, sockets, links to anything but a regular file,
              // and a start PATH that is a device or a socket
  error,      // a folder (a start PATH or one found below it) that could not be searched
  unfound,    // a start PATH that could not be looked at (stat failed): its error says why
};

// A folder's device and inode number.
struct folderid {
  dev_t device = 0;
  ino_t inode = 0;
};

// One entry found, valid during the visit only.
struct walkentry {
  entrykind kind = entrykind::other;
  std::string_view path;       // as reached: the start PATH, or joined to it by single slashes
  std::string_view below;      // the path below its start PATH, "" for the start PATH itself
  std::size_t depth = 0;       // the folders between it and its start PATH, 0 for the start PATH
  std::optional<folderid> id;  // an opened folder's identity
  int error = 0;               // why an error or unfound entry's path could not be searched
  std::size_t start = 0;       // the index of its start PATH among those given
  // For an entry found in a folder: the folder, open, the entry's name there
  // and the folder's whole listing; for a folder opened: that folder itself
  // (listing null). Null for a start PATH that is not a folder.
  folderref folder;
  std::string_view name;
  const folderlisting* listing = nullptr;
};

// What the walk does after a visit: go on, skip the entries of the folder
// just opened (for other entries the same as next), or stop altogether.
enum class walkstep { next, skip, stop };

// Takes the start PATHs and the visitor; walks every tree with a stack of
// folders still to search, never recursing. Each folder below a start PATH
// is opened relative to its parent's descriptor, without following a link
// (a folder replaced by a link fails to open, wherever in the path above it
// the swap was made), so no path is ever resolved whole and a tree deeper
// than PATH_MAX is walked as any other; a folder's descriptor stays open
// while folders in it wait on the stack (or anyone else holds it). The
// visitor gets each start PATH, each folder once opened and before its
// entries, each other entry of it once the whole listing is read, each
// start PATH it cannot stat (unfound), and each failure to open a folder
// (EMFILE when no descriptor is left) or to read its listing (after the
// entries read). Depth first: once a folder at depth d is opened, every
// folder opened until the next one at depth d or less lies in it. Nothing but
// folders is opened.
void walktrees(const std::vector<std::string>& starts,
               const std::function<walkstep(const walkentry&)>& visit);
