#include "tree/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <span>

#include "common/markedtext.h"
#include "convert/convertrecord.h"
#include "convert/hugepages.h"
#include "tree/place.h"

namespace {

// Takes a name and a suffix in lower case; true when the name ends in it in
// any case.
bool endsin(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t k = 0; k < suffix.size(); ++k) {
    const auto c = static_cast<unsigned char>(tail[k]);
    const auto lower = static_cast<unsigned char>(c - 'A') < 26 ? c + ('a' - 'A') : c;
    if (lower != static_cast<unsigned char>(suffix[k])) return false;
  }
  return true;
}

// Takes a name and suffixes; gives the length of the first suffix it ends
// in, or 0.
std::size_t suffixof(std::string_view name, std::span<const std::string_view> suffixes) {
  for (const std::string_view suffix : suffixes)
    if (endsin(name, suffix)) return suffix.size();
  return 0;
}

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

// Takes an archive that failed; gives libarchive's reason.
std::string reasonof(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("damaged archive");
}

// Takes whether the one raw stream of a compressed file is wanted instead of
// an archive's members, and where a failure's reason goes; gives a reader
// with its filters and formats, or none. Only the four decompressions are
// registered, each built in (one that would run an outside program is a
// failure): all filters would also run programs such as lrzip on the input.
archiveholder makereader(bool raw, std::string& reason) {
  archiveholder a(archive_read_new());
  if (!a) {
    reason = std::strerror(ENOMEM);
    return a;
  }
  for (const auto filter : {archive_read_support_filter_gzip, archive_read_support_filter_bzip2,
                            archive_read_support_filter_xz, archive_read_support_filter_zstd}) {
    if (filter(a.get()) != ARCHIVE_OK) {
      reason = reasonof(a.get());
      return {};
    }
  }
  if (raw) {
    archive_read_support_format_raw(a.get());
    archive_read_support_format_empty(a.get());
    return a;
  }
  // Every format but mtree: a listing of files that holds none of their
  // bytes, which its reader would take from the files it names.
  for (const auto format : {archive_read_support_format_7zip, archive_read_support_format_ar,
                            archive_read_support_format_cab, archive_read_support_format_cpio,
                            archive_read_support_format_empty, archive_read_support_format_iso9660,
                            archive_read_support_format_lha, archive_read_support_format_rar,
                            archive_read_support_format_rar5, archive_read_support_format_tar,
                            archive_read_support_format_warc, archive_read_support_format_xar,
                            archive_read_support_format_zip}) {
    // A format this libarchive was built without is one it never finds.
    format(a.get());
  }
  return a;
}

// Takes an archive at the start of an entry's data (null for no data), the
// size it is expected to have (0 when unknown) and the options; gives its
// bytes loaded as loadrecord loads a file's, charged first.
archivetext loadentry(archive* a, std::size_t expected, const archiveoptions& options) {
  archivetext result;
  result.charge = expected + 2 + outputbound(expected);
  if (options.beforeload) options.beforeload(result.charge);
  loadedrecord loaded = loadfrom(
      [a](unsigned char* into, std::size_t room) -> std::ptrdiff_t {
        if (a == nullptr) return 0;
        const la_ssize_t got = archive_read_data(a, into, room);
        return got < 0 ? -EIO : got;
      },
      expected, options.most);
  result.error = loaded.error;
  if (loaded.error == EIO) result.reason = reasonof(a);
  result.text = std::move(loaded.text);
  result.length = loaded.length;
  return result;
}

}  // namespace

std::string_view getarchivefolder(std::string_view name) {
  static constexpr std::array<std::string_view, 12> suffixes = {
      ".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tar", ".tgz",
      ".tbz2",   ".tbz",     ".txz",    ".tzst",    ".zip", ".7z"};
  const std::size_t suffix = suffixof(name, suffixes);
  if (suffix == 0) return {};
  const std::string_view folder = name.substr(0, name.size() - suffix);
  const std::size_t slash = folder.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return folder;
}

std::string_view getcompressedrecord(std::string_view name) {
  static constexpr std::array<std::string_view, 4> suffixes = {".sgf.gz", ".sgf.bz2", ".sgf.xz",
                                                               ".sgf.zst"};
  const std::size_t suffix = suffixof(name, suffixes);
  if (suffix == 0) return {};
  // Everything after the .sgf goes.
  return name.substr(0, name.size() - suffix + 4);
}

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

std::string readarchive(int fd, const archiveoptions& options, const archivevisitor& visit) {
  const utf8names names;
  std::string reason;
  const archiveholder a = makereader(false, reason);
  if (!a) return reason;
  if (archive_read_open_fd(a.get(), fd, std::size_t{64} << 10) != ARCHIVE_OK)
    return reasonof(a.get());
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) return {};
    // A warning leaves the entry whole (a name in another character set).
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return reasonof(a.get());
    // A name that cannot be had in any character set cannot be known to be
    // a record's.
    const char* name = archive_entry_pathname(entry);
    if (name != nullptr && archive_entry_filetype(entry) == AE_IFREG &&
        archive_entry_hardlink(entry) == nullptr && isrecordname(name)) {
      archivemember member;
      member.stored = name;
      member.safe = getsafemember(member.stored);
      if (member.safe) {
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
  const archiveholder a = makereader(true, result.reason);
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
