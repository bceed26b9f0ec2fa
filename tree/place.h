// Which entries of the walk are records, archives or compressed records, and
// where their outputs go: the shard kept, the folders made under --into or
// for an archive's members, and the output names. The walk only finds; the
// walk's visitor, the workers and the archives' readers decide here.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/openfolder.h"
#include "convert/placeoutput.h"
#include "tree/shard.h"
#include "tree/walk.h"

// A folder under --into that outputs go into, open, and why it could not be
// made or opened (then every output in it is unwritten), or 0.
struct outputfolder {
  std::string path;  // as messages show it
  int error = 0;
  folderref folder;    // open when error is 0
  bool fresh = false;  // made by this run: empty when made, so outputs are written first
};

// What a file found holds.
enum class jobkind {
  record,      // one record, read as bytes
  compressed,  // one record, decompressed as it is read (g.sgf.gz)
  archive,     // the records among its members (kgs.tar.gz)
};

// A record, compressed record or archive to convert.
struct recordjob {
  std::string path;                          // as messages and the report show it
  folderref from;                            // its folder, open; null for a start PATH
  bool link = false;                         // a link found in a folder, followed to the record
  std::shared_ptr<const outputfolder> into;  // its output's folder under --into, or null: beside it
  listed seen = listed::unlisted;            // what the output's folder's listing showed
                                             // (for an archive, the folder of the folder it makes)
  jobkind kind = jobkind::record;
  bool fifo = false;  // a FIFO given as a start PATH: its open waits for a writer, as cat's does
  // A record before it in its folder has its output (g.sgf before g.sgf.gz):
  // its own is not written (EEXIST).
  bool duplicate = false;
};

// What placing keeps during the walk.
struct placer {
  std::string into;                                          // --into DIR, or ""
  shardselection shard;                                      // the shard to keep
  std::shared_ptr<const outputfolder> top;                   // DIR itself, or null without --into
  std::optional<folderid> intoid;                            // DIR's identity, once made
  std::vector<std::shared_ptr<const outputfolder>> mirrors;  // by depth, those of the folders open
};

// Takes a path and where to add the folders made; makes it and every folder
// above it that is missing, as mkdir -p does (links to folders on the way
// are the user's and are followed), adding each one made, from the top.
// Gives 0 or the errno.
int makefolders(const std::string& path, std::vector<std::string>& made);

// Takes --into ("" for outputs beside the records) and the shard to keep;
// makes DIR and every folder above it that is missing, as mkdir -p does, and
// opens it (links in DIR are the user's); gives the placer for one walk.
placer startplacing(const std::string& into, const shardselection& shard);

// What the walk does after an entry, and the record to convert it gives.
struct placement {
  walkstep step = walkstep::next;
  std::optional<recordjob> record;
  bool notrecord = false;  // a start PATH that is neither a record nor a folder
};

// Takes the placer and an entry of the walk other than an error; gives the
// record it is, if any: a start PATH that is a regular file, a start PATH
// that is a FIFO whose name is a record's (isrecordname), or below a folder
// a regular file or a link to one whose name is a record's; an archive or a
// compressed record by its name (see getarchivefolder, getcompressedrecord),
// whether a start PATH or found below one; only those of the shard (see
// shardof for the path hashed: an archive's, so that all its members go to
// one shard), so others are never opened; with what the listing shows at its
// output's name beside it. A start PATH that is another FIFO, a device or a
// socket is no record or folder. Under --into makes and opens the folder that
// mirrors each folder opened, in its parent's mirror from DIR's descriptor
// down, never through a link, and skips DIR itself when it lies in a tree.
placement placeentry(placer& placer, const walkentry& entry);

// Takes a record or a compressed record; gives its output path: in its folder
// under --into, or beside it (g.sgf.gz gives g.csv, as g.sgf does).
std::string getoutputpath(const recordjob& job);

// Takes a record; gives why its folder under --into could not be made, or 0.
int getoutputerror(const recordjob& job);

// What an archive's reading learnt of a folder below the one it stands for,
// kept once the folder is let go, for when a member in it comes again.
struct metfolder {
  int error = 0;                 // why it could not be made or opened: so it stays; or 0
  std::optional<folderid> made;  // made by this run: its identity, while it is still that folder
};

// The folders that one archive's members go into: the folder it stands for,
// made when a member first needs it and held to the end, and below it, held
// as the walk holds a tree's, only those on the way to the member placed
// last (members in flight may hold others still).
struct archivefolders {
  outputfolder parent;                       // the folder it is made in, open
  std::string name;                          // its name there
  outputfolder top;                          // the folder it stands for, not yet made
  std::shared_ptr<const outputfolder> root;  // that folder once made, or null
  std::string way;                           // the path below it of the member placed last's folder
  std::vector<std::shared_ptr<const outputfolder>> chain;  // the folders on that way, from the top
  // The folders below it made by this run or that could not be made, by
  // their paths below it (a folder that was there is told by opening it).
  std::map<std::string, metfolder, std::less<>> met;
};

// Takes an archive's job; gives the folders for its members: the one it
// stands for is its path without the archive's suffix, beside it or in its
// folder's mirror under --into. An archive with no record member makes none.
archivefolders startarchive(const recordjob& job);

// Where one member of an archive goes.
struct memberplace {
  std::string name;    // as messages and the report show it: the archive's path, a slash, and
                       // the safe name (the stored one when unsafe)
  std::string output;  // its output path, "" when unsafe
  int error = 0;       // why its output's folder could not be made, or 0
  std::shared_ptr<const outputfolder> folder;  // that folder, null when unsafe
};

// Takes an archive's path and a member's name as stored and as made safe
// (nothing when unsafe); gives the member's name as messages and the report
// show it: the archive's path, a slash, and the safe name (the stored one
// when unsafe).
std::string getmembername(std::string_view archivepath, std::string_view stored,
                          const std::optional<std::string>& safe);

// Takes the archive's folders and path, and a member's name as stored and as
// made safe (nothing when unsafe); gives where it goes, making the archive's
// folder and those above the member below it as the mirrors of real folders
// are made (a folder already there is taken, never a link). The folders off
// the member's way are let go; a folder met before is opened again by its
// name in its parent as the first time, a failure kept, and fresh again
// only while it is still the folder this run made.
memberplace placemember(archivefolders& folders, std::string_view archivepath,
                        std::string_view stored, const std::optional<std::string>& safe);
