// The names of the files the programs take for records, archives and
// compressed records, and of their outputs, each known by its suffix in any
// case.
#pragma once

#include <string_view>

// Takes a file name; gives whether it ends in a dot and s, g, f in any case
// (".sgf" alone passes).
bool issgf(std::string_view name);

// Takes a file name; gives whether it ends in .csv in any case, as an
// output's name does.
bool iscsvname(std::string_view name);

// Takes a file name; gives whether sgfnum-tree takes a file of that name
// below a start folder for a record: it ends in .sgf or .sgfs (one game per
// line, or several game trees one after another), in any case.
bool isrecordname(std::string_view name);

// Takes a file name; when it ends in an archive's suffix in any case (.tar,
// .tar.gz, .tgz, .tar.bz2, .tbz2, .tbz, .tar.xz, .txz, .tar.zst, .tzst, .zip,
// .7z), gives the name of the folder it stands for, the name without that
// suffix; else, or when that would leave "", "." or "..", an empty view.
std::string_view getarchivefolder(std::string_view name);

// What an archive's suffix says it holds: the only format it is read in.
enum class archiveformat {
  none,           // no archive's suffix
  tar,            // .tar: a tar, compressed or not
  compressedtar,  // .tar.gz, .tgz and the others: a tar in gzip, bzip2, xz or zstd
  zip,            // .zip
  sevenzip,       // .7z
};

// Takes a file name; gives the format its archive suffix names, in any case.
archiveformat getarchiveformat(std::string_view name);

// Takes a file name; when it ends in a compressed record's suffix in any case
// (.sgf or .sgfs, then .gz, .bz2, .xz or .zst), gives the record's name it
// stands for, without the compression suffix (g.sgf.gz gives g.sgf,
// g.sgfs.xz gives g.sgfs); else empty.
std::string_view getcompressedrecord(std::string_view name);
