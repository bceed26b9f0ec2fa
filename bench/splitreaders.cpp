// What sharing one zip's or 7z's members among several readers could give:
// READERS threads each open ARCHIVE with a libarchive reader of its own (zip
// or 7z, as sgfnum-tree registers them, names read in C.UTF-8) and walk
// every entry; reader k reads the data of the regular files k, k + READERS,
// ... whole (so that their CRCs are checked) and passes over the others with
// archive_read_data_skip. With "skip" every reader passes over every entry:
// the cost of the walk alone. Prints the wall time in seconds and the bytes
// read; exits 1 when a reader failed.
//   splitreaders ARCHIVE READERS [skip]
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct archivefree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Takes the archive's path, the readers, this reader's number, whether it
// only passes over, and where the bytes it reads are counted; walks the
// archive as the top comment says. Gives whether it reached the end.
bool readshare(const char* path, long readers, long index, bool skip,
               std::atomic<std::uint64_t>& bytes) {
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 != locale_t{}) uselocale(utf8);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool whole = false;
  {
    const std::unique_ptr<archive, archivefree> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_7zip(a.get());
    if (archive_read_open_fd(a.get(), fd, std::size_t{64} << 10) == ARCHIVE_OK) {
      std::array<unsigned char, std::size_t{64} << 10> scratch;
      long member = 0;
      archive_entry* entry = nullptr;
      int status = ARCHIVE_OK;
      while ((status = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK ||
             status == ARCHIVE_WARN) {
        const bool file = archive_entry_filetype(entry) == AE_IFREG;
        if (file && !skip && member++ % readers == index) {
          la_ssize_t got = 0;
          while ((got = archive_read_data(a.get(), scratch.data(), scratch.size())) > 0)
            bytes += static_cast<std::uint64_t>(got);
          if (got < 0) break;
        } else if (archive_read_data_skip(a.get()) != ARCHIVE_OK) {
          break;
        }
      }
      whole = status == ARCHIVE_EOF;
      if (!whole) std::fprintf(stderr, "%s: %s\n", path, archive_error_string(a.get()));
    }
  }
  if (close(fd) != 0) whole = false;
  uselocale(LC_GLOBAL_LOCALE);
  if (utf8 != locale_t{}) freelocale(utf8);
  return whole;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && std::string_view(argv[3]) != "skip")) {
    std::fputs("usage: splitreaders ARCHIVE READERS [skip]\n", stderr);
    return 2;
  }
  const long readers = std::stol(argv[2]);
  if (readers < 1) return 2;
  const bool skip = argc == 4;
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> failed{false};
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> running;
    for (long k = 0; k < readers; ++k)
      running.emplace_back([&, k] {
        if (!readshare(argv[1], readers, k, skip, bytes)) failed = true;
      });
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%.3f %llu\n", took.count(), static_cast<unsigned long long>(bytes.load()));
  return failed ? 1 : 0;
}
