// Records inside archives and compressed files, read through libarchive: the
// names that are theirs, the member names that are safe to place, and each
// record member loaded as a marked text exactly as a record file is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "convert/loadrecord.h"

// Takes a file name; when it ends in an archive's suffix in any case (.tar,
// .tar.gz, .tgz, .tar.bz2, .tbz2, .tbz, .tar.xz, .txz, .tar.zst, .tzst, .zip,
// .7z), gives the name of the folder it stands for, the name without that
// suffix; else, or when that would leave "", "." or "..", an empty view.
std::string_view getarchivefolder(std::string_view name);

// Takes a file name; when it ends in a compressed record's suffix in any case
// (.sgf.gz, .sgf.bz2, .sgf.xz, .sgf.zst), gives the record's name it stands
// for, without the compression suffix (g.sgf.gz gives g.sgf); else empty.
std::string_view getcompressedrecord(std::string_view name);

// Takes a member's name as the archive stores it; gives it as a plain
// relative path (leading "./", "." components and repeated or trailing
// slashes dropped), or nothing when it is unsafe: absolute, holding a ".."
// component, or empty once those are dropped.
std::optional<std::string> getsafemember(std::string_view stored);

// A record's bytes read from an archive member or a compressed record.
struct archivetext {
  int error = 0;       // 0 when loaded; EFBIG past the ceiling, ENOMEM when no buffer could be
                       // had, EIO when libarchive could not give the bytes (its reason in reason)
  std::string reason;  // libarchive's reason, for EIO
  std::unique_ptr<unsigned char[]> text;  // the marked text, when loaded
  std::size_t length = 0;                 // its length, the end marker included
  std::uint64_t charge = 0;  // what beforeload was given (0 when the bytes were not loaded)
};

// One record member of an archive: a regular file, not a hard link, whose
// name ends in .sgf in any case.
struct archivemember {
  std::string stored;               // the name as stored
  std::optional<std::string> safe;  // getsafemember of it; nothing when unsafe (then not loaded)
  archivetext loaded;  // EIO: its bytes met the damage, which ends the archive with that reason
};

struct archiveoptions {
  // The most bytes of one record that are loaded; a record with more before
  // its first 0xFF, or a member whose header says more, is refused (EFBIG).
  std::size_t most = maxrecord;
  // Called on the reading thread before a record's bytes are loaded, with
  // what they will cost: the size its header gives (0 when unknown), two
  // bytes more for the marked text, and outputbound of it; may wait.
  std::function<void(std::uint64_t charge)> beforeload;
};

// Takes a member, which it may keep (its buffer is its own); gives false to
// stop reading the archive.
using archivevisitor = std::function<bool(archivemember member)>;

// Takes a descriptor open for reading at the start of an archive (it stays
// open), the options and a visitor; reads the archive in the format its
// bytes show (tar, zip, 7z, cpio and the others libarchive reads but mtree,
// a listing that holds no bytes; gzip, bzip2, xz or zstd around it)
// and hands each record member on in order, other members passed over. A
// member whose header gives more than the most is handed on refused without
// its bytes being read, an unsafe one without being loaded. Gives "" when
// the archive was read to its end, else libarchive's reason (garbage,
// damage), after the members before it were handed on, and the member
// whose bytes met it (EIO); "" too when the visitor stopped it. The visitor
// runs on the calling thread, whose character type is UTF-8 until this
// returns.
std::string readarchive(int fd, const archiveoptions& options, const archivevisitor& visit);

// Takes a descriptor open for reading at the start of a compressed record
// (it stays open) and the options; gives its bytes decompressed (gzip,
// bzip2, xz or zstd, as the bytes show) and loaded, the charge given to
// beforeload counting the size as unknown; EIO with libarchive's reason, or
// "not compressed", when they cannot be.
archivetext readcompressed(int fd, const archiveoptions& options);
