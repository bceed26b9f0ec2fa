#include "sources/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>

#include "common/markedtext.h"
#include "convert/hugepages.h"
#include "convert/recordnames.h"
#include "sources/gunzip.h"

namespace {

struct archivefree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using archiveholder = std::unique_ptr<archive, archivefree>;

// The reading thread's character type set to UTF-8 while its holder lives:
// libarchive converts the names of zip, 7z and pax members into the current
// one, and the C locale that the programs run in holds no byte above 127.
// Names stored as bytes (plain tar) come through as they are.
class utf8names {
 public:
  utf8names() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (utf8_ != locale_t{}) previous_ = uselocale(utf8_);
  }
  ~utf8names() {
    if (utf8_ == locale_t{}) return;
    uselocale(previous_);
    freelocale(utf8_);
  }
  utf8names(const utf8names&) = delete;
  utf8names& operator=(const utf8names&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_{};
};

// Takes an archive that failed; gives libarchive's reason, without the line
// end some of its readers leave on it.
std::string reasonof(archive* a) {
  const char* text = archive_error_string(a);
  std::string reason = text != nullptr ? std::string(text) : std::string();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason.empty() ? std::string("damaged archive") : reason;
}

// What a reader is made for: an archive's members in one format, or the one
// raw stream of a compressed file.
enum class readerkind { raw, tar, zip, sevenzip };

// Takes what the reader is for and where a failure's reason goes; gives a
// reader with its filters and its one format, or none. Only the four
// decompressions are registered, each built in (one that would run an
// outside program is a failure), and only for a tar or a raw stream: all
// filters would also run programs such as lrzip on the input.
archiveholder makereader(readerkind kind, std::string& reason) {
  archiveholder a(archive_read_new());
  if (!a) {
    reason = std::strerror(ENOMEM);
    return a;
  }
  if (kind == readerkind::raw || kind == readerkind::tar) {
    for (const auto filter : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                              archive_read_support_filter_xz, archive_read_support_filter_zstd}) {
      if (filter(a.get()) != ARCHIVE_OK) {
        reason = reasonof(a.get());
        return {};
      }
    }
  }
  int registered = ARCHIVE_OK;
  switch (kind) {
    case readerkind::raw:
      registered = archive_read_support_format_raw(a.get());
      if (registered == ARCHIVE_OK) registered = archive_read_support_format_empty(a.get());
      break;
    case readerkind::tar: registered = archive_read_support_format_tar(a.get()); break;
    case readerkind::zip: registered = archive_read_support_format_zip(a.get()); break;
    case readerkind::sevenzip: registered = archive_read_support_format_7zip(a.get()); break;
  }
  if (registered != ARCHIVE_OK) {
    reason = reasonof(a.get());
    return {};
  }
  return a;
}

// Takes a descriptor; gives a reader of its bytes from the start by pread,
// which leaves its offset where it was.
bytereader readfromstart(int fd) {
  return [fd, at = off_t{0}](unsigned char* into, std::size_t room) mutable -> std::ptrdiff_t {
    for (;;) {
      const ssize_t got = pread(fd, into, room, at);
      if (got >= 0) {
        at += got;
        return got;
      }
      if (errno != EINTR) return -errno;
    }
  };
}

// Takes a descriptor; gives a reader of its bytes from where it stands.
bytereader readfromhere(int fd) {
  return [fd](unsigned char* into, std::size_t room) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t got = ::read(fd, into, room);
      if (got >= 0) return got;
      if (errno != EINTR) return -errno;
    }
  };
}

// The compression a stream's first bytes show.
enum class compression { none, gzip, other };

// Takes a file's first bytes; gives the compression they begin with: gzip,
// or bzip2, xz or zstd, the other three libarchive is asked to read.
compression compressionof(std::span<const unsigned char> first) {
  const auto startswith = [&](std::initializer_list<unsigned char> magic) {
    return first.size() >= magic.size() && std::equal(magic.begin(), magic.end(), first.begin());
  };
  if (startswith({0x1f, 0x8b})) return compression::gzip;
  if (startswith({'B', 'Z', 'h'}) || startswith({0xfd, '7', 'z', 'X', 'Z', 0}) ||
      startswith({0x28, 0xb5, 0x2f, 0xfd}))
    return compression::other;
  return compression::none;
}

// The bytes of a reader fed to libarchive.
struct feed {
  bytereader read;
  std::unique_ptr<unsigned char[]> buffer = std::make_unique<unsigned char[]>(feedroom);
  static constexpr std::size_t feedroom = std::size_t{64} << 10;
};

// Takes libarchive's archive, the feed and where the bytes' address goes;
// gives how many bytes the feed read (0 at its end), or ARCHIVE_FATAL.
la_ssize_t feedread(archive* a, void* data, const void** buffer) {
  auto& from = *static_cast<feed*>(data);
  const std::ptrdiff_t got = from.read(from.buffer.get(), feed::feedroom);
  if (got < 0) {
    archive_set_error(a, static_cast<int>(-got), "%s", std::strerror(static_cast<int>(-got)));
    return ARCHIVE_FATAL;
  }
  *buffer = from.buffer.get();
  return got;
}

// Takes an archive at an entry's data; reads what is left of it, so that
// the checks at its end run. Gives "" or the reason it failed.
std::string drainentry(archive* a) {
  std::array<unsigned char, std::size_t{16} << 10> scratch;
  for (;;) {
    const la_ssize_t got = archive_read_data(a, scratch.data(), scratch.size());
    if (got == 0) return {};
    if (got < 0) return reasonof(a);
  }
}

// Takes a descriptor at the start of a file and the compression its bytes
// begin with; reads the whole stream from the start by pread, checking
// every check it carries (gzip's through zlib, libarchive reading the
// others). Gives "" or why it failed.
std::string checkstream(int fd, compression kind) {
  if (kind == compression::gzip) return checkgzip(readfromstart(fd));
  std::string reason;
  const archiveholder a = makereader(readerkind::raw, reason);
  if (!a) return reason;
  feed from{readfromstart(fd)};
  archive_entry* entry = nullptr;
  if (archive_read_open(a.get(), &from, nullptr, feedread, nullptr) != ARCHIVE_OK)
    return reasonof(a.get());
  const int status = archive_read_next_header(a.get(), &entry);
  if (status == ARCHIVE_EOF) return {};
  if (status != ARCHIVE_OK) return reasonof(a.get());
  return drainentry(a.get());
}

// Takes the bytes of a record (null for none: the empty record), the size
// expected (0 when unknown) and the options; gives them loaded as loadrecord
// loads a file's, each buffer charged before it is had.
archivetext loadcharged(const bytereader* read, std::size_t expected,
                        const archiveoptions& options) {
  archivetext result;
  bool started = false;
  const loadgrowth grow = [&](std::size_t bytes) {
    if (started) {
      result.held.growto(loadcharge(bytes));
      return;
    }
    started = true;
    result.held = options.startload(loadcharge(bytes));
  };
  loadedbytes loaded = loadfrom(
      [read](unsigned char* into, std::size_t room) -> std::ptrdiff_t {
        return read == nullptr ? 0 : (*read)(into, room);
      },
      expected, options.most, false, options.startload ? grow : loadgrowth());
  result.error = loaded.error;
  result.text = std::move(loaded.text);
  result.length = loaded.length;
  return result;
}

// Takes an archive at the start of an entry's data (null for no data), the
// size it is expected to have (0 when unknown) and the options; gives its
// bytes loaded, charged first, and what is left of the entry read, so that
// its checks run.
archivetext loadentry(archive* a, std::size_t expected, const archiveoptions& options) {
  const bytereader fromarchive = [a](unsigned char* into, std::size_t room) -> std::ptrdiff_t {
    const la_ssize_t got = archive_read_data(a, into, room);
    return got < 0 ? -EIO : got;
  };
  archivetext result = loadcharged(a == nullptr ? nullptr : &fromarchive, expected, options);
  if (result.error == EIO) result.reason = reasonof(a);
  if (result.error == 0 && a != nullptr) {
    result.reason = drainentry(a);
    if (!result.reason.empty()) {
      result.error = EIO;
      result.text.reset();
      result.length = 0;
    }
  }
  return result;
}

// Takes a gzip-compressed record's descriptor and the options; gives its
// record loaded through zlib, the stream read to its end and checked.
archivetext loadgzip(int fd, const archiveoptions& options) {
  gunzip stream(readfromhere(fd));
  const bytereader fromstream = [&stream](unsigned char* into, std::size_t room) {
    return stream.read(into, room);
  };
  archivetext result = loadcharged(&fromstream, 0, options);
  // Loading stops at the first 0xFF; the stream is read on past it, to the
  // checks at its end.
  if (result.error == 0) {
    constexpr std::size_t room = std::size_t{64} << 10;
    const auto scratch = std::make_unique<unsigned char[]>(room);
    std::ptrdiff_t got = 1;
    while (got > 0) got = stream.read(scratch.get(), room);
    if (got < 0) {
      result.error = static_cast<int>(-got);
      result.text.reset();
      result.length = 0;
    }
  }
  if (result.error == EIO) result.reason = stream.reason();
  return result;
}

}  // namespace

std::optional<std::string> getsafemember(std::string_view stored) {
  if (stored.starts_with('/')) return std::nullopt;
  std::string safe;
  while (!stored.empty()) {
    const std::size_t slash = stored.find('/');
    const std::string_view part = stored.substr(0, slash);
    stored = slash == std::string_view::npos ? std::string_view() : stored.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    if (!safe.empty()) safe += '/';
    safe += part;
  }
  if (safe.empty()) return std::nullopt;
  return safe;
}

std::string readarchive(int fd, archiveformat format, const archiveoptions& options,
                        const archivevisitor& visit) {
  const utf8names names;
  std::array<unsigned char, 6> first{};
  const std::ptrdiff_t got = readfromstart(fd)(first.data(), first.size());
  if (got < 0) return std::strerror(static_cast<int>(-got));
  // A cut download or a file made before its bytes came.
  if (got == 0) return "empty file";
  readerkind kind = readerkind::tar;
  bool nothing = false;  // an archive of no entry is refused
  if (format == archiveformat::tar || format == archiveformat::compressedtar) {
    const compression compressed = compressionof({first.data(), static_cast<std::size_t>(got)});
    // Under a compressed tar's name, a plain tar is read as tar reads it,
    // but one that holds nothing is what zeros or a cut download look like.
    nothing = compressed == compression::none && format == archiveformat::compressedtar;
    // No member of a damaged stream may replace an output, and the checks
    // of gzip and xz come after the members they cover.
    if (compressed != compression::none) {
      const std::string damage = checkstream(fd, compressed);
      if (!damage.empty()) return damage;
    }
  } else if (format == archiveformat::zip) {
    kind = readerkind::zip;
  } else if (format == archiveformat::sevenzip) {
    kind = readerkind::sevenzip;
  } else {
    return "not an archive";
  }
  std::string reason;
  const archiveholder a = makereader(kind, reason);
  if (!a) return reason;
  if (archive_read_open_fd(a.get(), fd, std::size_t{64} << 10) != ARCHIVE_OK)
    return reasonof(a.get());
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) return nothing ? "not compressed" : std::string();
    // A warning leaves the entry whole (a name in another character set).
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return reasonof(a.get());
    nothing = false;
    const char* name = archive_entry_pathname(entry);
    const bool file =
        archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
    if (file && (name == nullptr || isrecordname(name))) {
      archivemember member;
      if (name == nullptr) {
        // A name that cannot be had in any character set cannot be known to
        // be a record's: it is told, not loaded.
        member.loaded.error = EILSEQ;
        member.loaded.reason = "unreadable member name";
      } else {
        member.stored = name;
        member.safe = getsafemember(member.stored);
      }
      if (!member.safe) {
        // Unsafe or unnamed: not loaded.
      } else if (archive_entry_is_encrypted(entry) != 0) {
        member.loaded.error = ENOTSUP;
        member.loaded.reason = "encrypted";
      } else {
        const bool sized = archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0;
        const auto size = sized ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
        if (size > options.most) {
          member.loaded.error = EFBIG;
        } else {
          member.loaded = loadentry(a.get(), static_cast<std::size_t>(size), options);
        }
      }
      // A member whose bytes meet the damage is handed on too: its charge
      // is held until its holder releases it.
      std::string damage = member.loaded.error == EIO ? member.loaded.reason : std::string();
      const bool more = visit(std::move(member));
      if (!damage.empty()) return damage;
      if (!more) return {};
    }
    // What is left of the entry is passed over without being held: seeked
    // past where the archive allows it.
    if (archive_read_data_skip(a.get()) != ARCHIVE_OK) return reasonof(a.get());
  }
}

archivetext readcompressed(int fd, const archiveoptions& options) {
  archivetext result;
  std::array<unsigned char, 2> first{};
  const std::ptrdiff_t got = readfromstart(fd)(first.data(), first.size());
  // libarchive's gzip reader checks neither the CRC-32 nor the length.
  if (got > 0 && compressionof({first.data(), static_cast<std::size_t>(got)}) == compression::gzip)
    return loadgzip(fd, options);
  const archiveholder a = makereader(readerkind::raw, result.reason);
  if (!a) {
    result.error = EIO;
    return result;
  }
  archive_entry* entry = nullptr;
  const int status = archive_read_open_fd(a.get(), fd, std::size_t{64} << 10) == ARCHIVE_OK
                         ? archive_read_next_header(a.get(), &entry)
                         : ARCHIVE_FATAL;
  if (status != ARCHIVE_OK && status != ARCHIVE_EOF) {
    result.error = EIO;
    result.reason = reasonof(a.get());
    return result;
  }
  // The raw format takes any bytes; without a decompression below it they
  // are no compressed record.
  if (archive_filter_count(a.get()) < 2) {
    result.error = EIO;
    result.reason = "not compressed";
    return result;
  }
  // What decompresses to nothing is the empty record (the empty format's end).
  return loadentry(status == ARCHIVE_OK ? a.get() : nullptr, 0, options);
}
