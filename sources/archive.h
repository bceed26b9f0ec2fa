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

#include "convert/budget.h"
#include "convert/convertfile.h"
#include "convert/loadrecord.h"
#include "convert/recordnames.h"

// Takes a member's name as the archive stores it; gives it as a plain
// relative path (leading "./", "." components and repeated or trailing
// slashes dropped), or nothing when it is unsafe: absolute, holding a ".."
// component, or empty once those are dropped.
std::optional<std::string> getsafemember(std::string_view stored);

// One record member of an archive: a regular file, not a hard link, whose
// name is a record's (isrecordname), or whose name could not be had.
struct archivemember {
  std::string stored;               // the name as stored; "" when it could not be had
  std::optional<std::string> safe;  // getsafemember of it; nothing when unsafe or unnamed (then
                                    // not loaded)
  // Its bytes loaded (no identity: its reader gives it one), or why not
  // (unreadable): EFBIG past the ceiling, ENOMEM when no buffer could be had,
  // EIO when its bytes could not be had whole and checked (with libarchive's
  // or zlib's reason), ENOTSUP ("encrypted"), EILSEQ ("unreadable member
  // name") for a member whose name could not be had.
  loadedrecord loaded;
  // The damage its bytes met, which ends the archive with that reason; ""
  // for none.
  std::string damage;
  // False while the checks of the compressed stream its bytes came from are
  // still to come: it may replace no output unless settle is given true.
  bool verified = true;
};

struct archiveoptions {
  // The most bytes of one record that are loaded; a record with more before
  // its first 0xFF, or a member whose header says more, is refused (EFBIG).
  std::size_t most = maxrecord;
  // Called on the reading thread before a record's buffer is had, with what
  // loading it costs (loadcharge of the bytes the buffer holds: the size its
  // header gives, or a first room when unknown); gives the charge that holds
  // that, and may wait. Loading grows the charge (charge::growto) before each
  // time it grows the buffer; the loaded record holds it (loadedrecord::held).
  // None: nothing is charged.
  std::function<charge(std::uint64_t bytes)> startload;
  // Called on the reading thread once the first reading of a compressed tar
  // that handed members on unverified has ended, before any second one: with
  // true when its stream was read to its end and every check it carries
  // passed (those members may replace outputs), false when it failed or the
  // visitor stopped it (they must not).
  std::function<void(bool passed)> settle;
  // Whether every record is loaded raw (see loadrecord): its bytes as
  // written, to its end.
  bool raw = false;
};

// What a visitor asks of the reading once it has a member.
enum class readstep {
  next,  // go on
  stop,  // stop reading the archive
  // After a member handed on unverified: hand on no more in this reading,
  // but read the stream to its end for its checks and, once they pass, read
  // it again from the start, handing on the members after those handed on
  // so far, verified. After a member handed on verified, the same as next.
  checkonly,
};

// Takes a member, which it may keep (its buffer is its own); gives what the
// reading is to do next.
using archivevisitor = std::function<readstep(archivemember member)>;

// What reading a compressed tar holds beside its decoder's charge: the
// decompressed bytes that a thread of its own makes ahead of the tar's reader.
inline constexpr std::uint64_t readaheadcharge = std::uint64_t{1} << 20;

// Takes a descriptor open for reading at the start of a regular file (it
// stays open), the format its name gives, the options and a visitor; reads
// the archive in that format alone (a tar in gzip, bzip2, xz or zstd, as its
// bytes show; under a compressed tar's suffix one of them must be there) and
// hands each record member on in order, other members passed over. A
// compressed tar's stream is decompressed once (gzip through zlib, the
// others through libarchive) and its members handed on unverified as it is
// read; its every check (gzip's CRC-32 and length) is run to the stream's
// end, and settle says whether they passed; a failed stream's reason is said
// before the tar's. Each member loaded is read to its end, so that its
// format's check runs. A member whose header gives more than the most is handed on refused without
// its bytes being read, an unsafe one without being loaded, an encrypted one
// refused (ENOTSUP) and the members after it read. Gives "" when the archive
// was read to its end, else the reason (an empty file, garbage, damage), after
// the members before it were handed on, and the member whose bytes met it
// (EIO); "" too when the visitor stopped it. The visitor runs on the calling
// thread, whose character type is UTF-8 until this returns.
std::string readarchive(int fd, archiveformat format, const archiveoptions& options,
                        const archivevisitor& visit);

// Takes a descriptor open for reading at the start of a compressed record
// (it stays open) and the options; gives its bytes decompressed (gzip through
// zlib, bzip2, xz or zstd through libarchive, as the bytes show) and loaded,
// the stream read to its end and every check it carries passed, charged as
// its buffer grows (see startload); EIO with the reason, or "not compressed",
// when they cannot be.
loadedrecord readcompressed(int fd, const archiveoptions& options);
