#include "sources/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// A compressed stream's bytes decompressed, read once from the start of its
// file by pread: gzip through zlib, the others through libarchive's raw
// reader. Its verdict comes from the same reading: every check the stream
// carries (gzip's CRC-32 and length), to its very end.
class streamsource {
 public:
  // Takes a descriptor at the start of a file and the compression its bytes
  // begin with (not none).
  streamsource(int fd, compression kind) {
    if (kind == compression::gzip) {
      gzip_ = std::make_unique<gunzip>(readfromstart(fd));
      return;
    }
    raw_ = makereader(readerkind::raw, reason_);
    if (!raw_) return;
    rawfeed_ = std::make_unique<feed>(feed{readfromstart(fd)});
    archive_entry* entry = nullptr;
    if (archive_read_open(raw_.get(), rawfeed_.get(), nullptr, feedread, nullptr) != ARCHIVE_OK) {
      reason_ = reasonof(raw_.get());
      return;
    }
    const int status = archive_read_next_header(raw_.get(), &entry);
    // What decompresses to nothing (the empty format's end).
    if (status == ARCHIVE_EOF) ended_ = true;
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) reason_ = reasonof(raw_.get());
  }

  // Takes a buffer and its room; gives how many decompressed bytes it put
  // there, 0 at the stream's end, once its checks have passed, or -EIO when
  // it failed (why in reason).
  std::ptrdiff_t read(unsigned char* into, std::size_t room) {
    if (!reason_.empty()) return -EIO;
    if (ended_) return 0;
    std::ptrdiff_t got = 0;
    if (gzip_) {
      got = gzip_->read(into, room);
      if (got < 0)
        reason_ = gzip_->reason().empty() ? std::strerror(static_cast<int>(-got)) : gzip_->reason();
    } else {
      const la_ssize_t given = archive_read_data(raw_.get(), into, room);
      got = given;
      if (given < 0) reason_ = reasonof(raw_.get());
    }
    if (got < 0) return -EIO;
    if (got == 0) ended_ = true;
    return got;
  }

  // Takes nothing; gives why the stream failed, or "".
  const std::string& reason() const { return reason_; }

 private:
  std::unique_ptr<gunzip> gzip_;
  archiveholder raw_;
  std::unique_ptr<feed> rawfeed_;
  std::string reason_;
  bool ended_ = false;
};

// A stream's decompressed bytes made on a thread of its own, a few chunks
// ahead of the thread that reads them: decompressing, the one step of a
// stream that cannot be shared out, overlaps the reading of its tar. Where
// no thread can be started, the bytes are made as they are asked for.
class readahead {
 public:
  // Takes the source, which only this reads from now on.
  explicit readahead(streamsource& source) : source_(source) {
    for (std::size_t k = 0; k < chunks; ++k)
      free_.push_back(std::make_unique<unsigned char[]>(chunkroom));
    try {
      thread_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
    }
  }
  ~readahead() {
    {
      const std::lock_guard held(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  readahead(const readahead&) = delete;
  readahead& operator=(const readahead&) = delete;

  // Takes nothing; gives the next bytes of the stream, good until the next
  // call, or none at its end or once it failed (see reason).
  std::span<const unsigned char> next() {
    if (!thread_.joinable()) {
      if (!current_) current_ = std::move(free_.back());
      const std::size_t used = fill(current_.get());
      return {current_.get(), used};
    }
    std::unique_lock held(lock_);
    if (current_) free_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(held, [this] { return !full_.empty() || ended_; });
    if (full_.empty()) return {};
    current_ = std::move(full_.front().first);
    const std::size_t used = full_.front().second;
    full_.pop_front();
    return {current_.get(), used};
  }

  // Takes nothing; reads what is left of the stream. Gives "" when it was
  // read whole and every check passed, else why not.
  std::string finish() {
    while (!next().empty()) {
    }
    return source_.reason();
  }

  // Takes nothing, once next gave none; gives why the stream failed, or "".
  const std::string& reason() const { return source_.reason(); }

 private:
  static constexpr std::size_t chunks = 4;
  static constexpr std::size_t chunkroom = std::size_t{256} << 10;
  static_assert(chunks * chunkroom == readaheadcharge);

  // Takes a buffer of chunkroom bytes; fills it from the source. Gives how
  // many bytes it holds, fewer only at the stream's end or failure.
  std::size_t fill(unsigned char* into) {
    std::size_t used = 0;
    while (used < chunkroom) {
      const std::ptrdiff_t got = source_.read(into + used, chunkroom - used);
      if (got <= 0) break;
      used += static_cast<std::size_t>(got);
    }
    return used;
  }

  // The thread's work: fills free buffers until the stream ends or fails,
  // or the reader goes.
  void produce() {
    for (;;) {
      std::unique_ptr<unsigned char[]> buffer;
      {
        std::unique_lock held(lock_);
        changed_.wait(held, [this] { return stopping_ || !free_.empty(); });
        if (stopping_) return;
        buffer = std::move(free_.back());
        free_.pop_back();
      }
      const std::size_t used = fill(buffer.get());
      {
        const std::lock_guard held(lock_);
        if (used > 0) full_.emplace_back(std::move(buffer), used);
        if (used < chunkroom) ended_ = true;
      }
      changed_.notify_all();
      if (used < chunkroom) return;
    }
  }

  streamsource& source_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<std::unique_ptr<unsigned char[]>, std::size_t>> full_;
  std::vector<std::unique_ptr<unsigned char[]>> free_;
  std::unique_ptr<unsigned char[]> current_;  // the bytes the reader has
  bool ended_ = false;                        // the source gave its end or failed
  bool stopping_ = false;
  std::thread thread_;
};

// Takes libarchive's archive, the stream read ahead and where the bytes'
// address goes; gives how many decompressed bytes there are (0 at the
// stream's end), or ARCHIVE_FATAL with the stream's reason.
la_ssize_t sourceread(archive* a, void* data, const void** buffer) {
  auto& from = *static_cast<readahead*>(data);
  const std::span<const unsigned char> got = from.next();
  if (got.empty() && !from.reason().empty()) {
    archive_set_error(a, EIO, "%s", from.reason().c_str());
    return ARCHIVE_FATAL;
  }
  *buffer = got.data();
  return static_cast<la_ssize_t>(got.size());
}

// Takes a record being loaded, an errno and its reason ("" for the
// system's); makes it unreadable for that, its text dropped.
void failload(loadedrecord& record, int error, std::string reason = {}) {
  record.failure = fileoutcome{outcome::unreadable, error, std::move(reason)};
  record.text.reset();
  record.length = 0;
}

// Takes the bytes of a record (null for none: the empty record), the size
// expected (0 when unknown) and the options; gives them loaded as loadrecord
// loads a file's, each buffer charged before it is had.
loadedrecord loadcharged(const bytereader* read, std::size_t expected,
                         const archiveoptions& options) {
  loadedrecord result;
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
      expected, options.most, false, options.startload ? grow : loadgrowth(), options.raw);
  if (loaded.error != 0) {
    failload(result, loaded.error);
    return result;
  }
  result.text = std::move(loaded.text);
  result.length = loaded.length;
  return result;
}

// Takes an archive at the start of an entry's data (null for no data), the
// size it is expected to have (0 when unknown) and the options; gives its
// bytes loaded, charged first, and what is left of the entry read, so that
// its checks run.
loadedrecord loadentry(archive* a, std::size_t expected, const archiveoptions& options) {
  const bytereader fromarchive = [a](unsigned char* into, std::size_t room) -> std::ptrdiff_t {
    const la_ssize_t got = archive_read_data(a, into, room);
    return got < 0 ? -EIO : got;
  };
  loadedrecord result = loadcharged(a == nullptr ? nullptr : &fromarchive, expected, options);
  if (result.failure && result.failure->error == EIO) result.failure->reason = reasonof(a);
  if (!result.failure && a != nullptr) {
    if (std::string damage = drainentry(a); !damage.empty()) failload(result, EIO, damage);
  }
  return result;
}

// Takes a gzip-compressed record's descriptor and the options; gives its
// record loaded through zlib, the stream read to its end and checked.
loadedrecord loadgzip(int fd, const archiveoptions& options) {
  gunzip stream(readfromhere(fd));
  const bytereader fromstream = [&stream](unsigned char* into, std::size_t room) {
    return stream.read(into, room);
  };
  loadedrecord result = loadcharged(&fromstream, 0, options);
  // Loading stops at the first 0xFF; the stream is read on past it, to the
  // checks at its end.
  if (!result.failure) {
    constexpr std::size_t room = std::size_t{64} << 10;
    const auto scratch = std::make_unique<unsigned char[]>(room);
    std::ptrdiff_t got = 1;
    while (got > 0) got = stream.read(scratch.get(), room);
    if (got < 0) failload(result, static_cast<int>(-got));
  }
  if (result.failure && result.failure->error == EIO) result.failure->reason = stream.reason();
  return result;
}

// How a reading of an archive's entries ended.
enum class readend {
  end,        // at the archive's end
  failed,     // damage, garbage or a failure (the reason in reason)
  stopped,    // the visitor stopped it
  checkonly,  // the visitor asked for no more members in this reading
};

// One reading of an archive's entries, and what it found.
struct memberreading {
  std::uint64_t skip = 0;    // the record members first in the archive passed over unread
  bool verified = true;      // the members are handed on verified
  std::uint64_t handed = 0;  // the record members handed on or passed over so far
  bool entries = false;      // some entry was found
  std::string reason;        // why it failed
};

// Takes an open archive, the options, the visitor and a reading; reads its
// entries from where it stands, handing each record member on (see
// readarchive) after the first reading.skip of them. Gives how it ended.
readend readmembers(archive* a, const archiveoptions& options, const archivevisitor& visit,
                    memberreading& reading) {
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return readend::end;
    // A warning leaves the entry whole (a name in another character set).
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      reading.reason = reasonof(a);
      return readend::failed;
    }
    reading.entries = true;
    const char* name = archive_entry_pathname(entry);
    const bool file =
        archive_entry_filetype(entry) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
    if (file && (name == nullptr || isrecordname(name)) && reading.handed++ >= reading.skip) {
      archivemember member;
      member.verified = reading.verified;
      if (name == nullptr) {
        // A name that cannot be had in any character set cannot be known to
        // be a record's: it is told, not loaded.
        failload(member.loaded, EILSEQ, "unreadable member name");
      } else {
        member.stored = name;
        member.safe = getsafemember(member.stored);
      }
      if (!member.safe) {
        // Unsafe or unnamed: not loaded.
      } else if (archive_entry_is_encrypted(entry) != 0) {
        failload(member.loaded, ENOTSUP, "encrypted");
      } else {
        const bool sized = archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0;
        const auto size = sized ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
        if (size > options.most) {
          failload(member.loaded, EFBIG);
        } else {
          member.loaded = loadentry(a, static_cast<std::size_t>(size), options);
        }
      }
      // A member whose bytes meet the damage is handed on too: its charge
      // is held until its holder releases it.
      if (member.loaded.failure && member.loaded.failure->error == EIO)
        member.damage = member.loaded.failure->reason;
      std::string damage = member.damage;
      const readstep step = visit(std::move(member));
      if (!damage.empty()) {
        reading.reason = std::move(damage);
        return readend::failed;
      }
      if (step == readstep::stop) return readend::stopped;
      if (step == readstep::checkonly && !reading.verified) return readend::checkonly;
    }
    // What is left of the entry is passed over without being held: seeked
    // past where the archive allows it.
    if (archive_read_data_skip(a) != ARCHIVE_OK) {
      reading.reason = reasonof(a);
      return readend::failed;
    }
  }
}

// Takes a stream's source, the options, the visitor and a reading; reads the
// tar that the stream holds (see readmembers), its bytes decompressed once.
readend readtarfrom(readahead& source, const archiveoptions& options, const archivevisitor& visit,
                    memberreading& reading) {
  // A tar's own reader, with the filters a compressed tar was read with
  // before: what is compressed twice is unwrapped as it was.
  const archiveholder a = makereader(readerkind::tar, reading.reason);
  if (!a) return readend::failed;
  if (archive_read_open(a.get(), &source, nullptr, sourceread, nullptr) != ARCHIVE_OK) {
    reading.reason = reasonof(a.get());
    return readend::failed;
  }
  return readmembers(a.get(), options, visit, reading);
}

// Takes a descriptor at the start of a compressed tar, its compression, the
// options and the visitor; reads it as readarchive tells, its stream
// decompressed once, or twice where the visitor asked for checkonly.
std::string readcompressedtar(int fd, compression kind, const archiveoptions& options,
                              const archivevisitor& visit) {
  memberreading first;
  first.verified = false;
  readend end = readend::end;
  std::string verdict;
  {
    streamsource stream(fd, kind);
    readahead source(stream);
    end = readtarfrom(source, options, visit, first);
    if (end == readend::stopped) {
      if (first.handed > 0 && options.settle) options.settle(false);
      return {};
    }
    // The checks of gzip and xz come after the members they cover, and a
    // tar's end comes before its stream's: the stream is read to its end. A
    // tar reader that failed on damaged bytes gives way to the stream's
    // reason, which the stream's checks give first as they always have.
    verdict = source.finish();
  }
  if (first.handed > 0 && options.settle) options.settle(verdict.empty());
  if (!verdict.empty()) return verdict;
  if (end == readend::failed) return first.reason;
  if (end == readend::end) return {};
  // The stream is whole: the members the visitor would not take in the first
  // reading are handed on verified in a second, as it reads.
  memberreading second;
  second.skip = first.handed;
  streamsource stream(fd, kind);
  readahead source(stream);
  end = readtarfrom(source, options, visit, second);
  if (end != readend::failed) return {};
  verdict = source.finish();
  return verdict.empty() ? second.reason : verdict;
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
    if (compressed != compression::none) return readcompressedtar(fd, compressed, options, visit);
    // Under a compressed tar's name, a plain tar is read as tar reads it,
    // but one that holds nothing is what zeros or a cut download look like.
    nothing = format == archiveformat::compressedtar;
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
  memberreading reading;
  const readend end = readmembers(a.get(), options, visit, reading);
  if (end == readend::failed) return reading.reason;
  if (end == readend::end && nothing && !reading.entries) return "not compressed";
  return {};
}

loadedrecord readcompressed(int fd, const archiveoptions& options) {
  loadedrecord result;
  std::array<unsigned char, 2> first{};
  const std::ptrdiff_t got = readfromstart(fd)(first.data(), first.size());
  // libarchive's gzip reader checks neither the CRC-32 nor the length.
  if (got > 0 && compressionof({first.data(), static_cast<std::size_t>(got)}) == compression::gzip)
    return loadgzip(fd, options);
  std::string reason;
  const archiveholder a = makereader(readerkind::raw, reason);
  if (!a) {
    failload(result, EIO, reason);
    return result;
  }
  archive_entry* entry = nullptr;
  const int status = archive_read_open_fd(a.get(), fd, std::size_t{64} << 10) == ARCHIVE_OK
                         ? archive_read_next_header(a.get(), &entry)
                         : ARCHIVE_FATAL;
  if (status != ARCHIVE_OK && status != ARCHIVE_EOF) {
    failload(result, EIO, reasonof(a.get()));
    return result;
  }
  // The raw format takes any bytes; without a decompression below it they
  // are no compressed record.
  if (archive_filter_count(a.get()) < 2) {
    failload(result, EIO, "not compressed");
    return result;
  }
  // What decompresses to nothing is the empty record (the empty format's end).
  return loadentry(status == ARCHIVE_OK ? a.get() : nullptr, 0, options);
}
