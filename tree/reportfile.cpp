#include "tree/reportfile.h"
#include "convert/fdwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tree/report.h"

namespace {

constexpr std::size_t flushsize = 1 << 16;

// Takes a path; gives the pattern of a temporary file beside it for mkstemp:
// ".NAME.XXXXXX", the name shortened so that it fits a file name's limit.
std::string temporaryname(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 200) name.resize(200);
  return folder + "." + name + ".XXXXXX";
}

}  // namespace

reportfile::~reportfile() {
  if (fd >= 0) close(fd);
  if (!temporary.empty()) unlink(temporary.c_str());
}

int openreport(reportfile& report, const std::string& path, mode_t mode) {
  report.path = path;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    report.fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (report.fd < 0) return errno;
  } else {
    std::string pattern = temporaryname(path);
    report.fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (report.fd < 0) return errno;
    report.temporary = pattern;
    if (fchmod(report.fd, mode) != 0) return errno;
  }
  report.pending = reportheader;
  return 0;
}

void addreport(reportfile& report, std::string_view line) {
  report.pending += line;
  if (report.pending.size() < flushsize) return;
  if (report.error == 0) report.error = writeall(report.fd, report.pending);
  report.pending.clear();
}

int finishreport(reportfile& report) {
  if (report.error == 0) report.error = writeall(report.fd, report.pending);
  report.pending.clear();
  const int fd = report.fd;
  report.fd = -1;
  if (close(fd) != 0 && report.error == 0) report.error = errno;
  if (report.error != 0 || report.temporary.empty()) return report.error;
  // rename replaces whatever stands at the name, a link included, never
  // writing through it.
  if (rename(report.temporary.c_str(), report.path.c_str()) != 0) return report.error = errno;
  report.temporary.clear();
  return 0;
}
