#include "tree/reportfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "convert/fdwrite.h"
#include "convert/outputfile.h"
#include "tree/report.h"

namespace {

constexpr std::size_t flushsize = 1 << 16;

}  // namespace

reportfile::~reportfile() {
  file = descriptor();
  if (!temporary.empty()) unlink(temporary.c_str());
}

int openreport(reportfile& report, const std::string& path, mode_t mode) {
  report.path = path;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    report.file = descriptor(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!report.file) return errno;
  } else {
    temporaryfile made = createtemporary(path, mode);
    if (made.error != 0) return made.error;
    report.file = std::move(made.file);
    report.temporary = std::move(made.path);
  }
  report.pending = reportheader;
  return 0;
}

void addreport(reportfile& report, std::string_view line) {
  report.pending += line;
  if (report.pending.size() < flushsize) return;
  if (report.error == 0) report.error = writeall(report.file.get(), report.pending);
  report.pending.clear();
}

int finishreport(reportfile& report) {
  if (report.error == 0) report.error = writeall(report.file.get(), report.pending);
  report.pending.clear();
  if (const int closed = report.file.close(); closed != 0 && report.error == 0)
    report.error = closed;
  if (report.error != 0 || report.temporary.empty()) return report.error;
  // rename replaces whatever stands at the name, a link included, never
  // writing through it.
  if (rename(report.temporary.c_str(), report.path.c_str()) != 0) return report.error = errno;
  report.temporary.clear();
  return 0;
}
