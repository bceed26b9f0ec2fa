/*
 * Gathers report lines in memory and writes them in blocks, straight to the output or, for a held
 * report, to a scratch file copied out at the end. The first write error is kept and stops later
 * writes, so it surfaces when the report is finished.
 */
#include "tree/reportfile.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "convert/fdwrite.h"
#include "tree/report.h"

namespace {

constexpr std::size_t flushsize = 1 << 16;

}  // namespace

int openreport(reportfile& report, const std::string& path, mode_t mode,
               const std::function<bool()>& stopped) {
  if (const int failure = openfinal(report.out, path, mode, stopped); failure != 0) return failure;
  report.pending = reportheader;
  return 0;
}

void addreport(reportfile& report, std::string_view line) {
  report.pending += line;
  // A buffer of 65,535 bytes waits; one of 65,536 is written whole.
  if (report.pending.size() < flushsize) return;
  int into = report.out.file.get();
  if (report.held) {
    // Without a scratch file the lines stay in memory, as they would all.
    if (!report.spill) report.spill = makespill(getspillbeside(report.out.path, true)).file;
    // Leaves pending uncleared, so the next line tries for a scratch file again.
    if (!report.spill) return;
    into = report.spill.get();
  }
  if (report.error == 0) report.error = writeall(into, report.pending);
  // Cleared after a failure too, so a failed report stops growing in memory.
  report.pending.clear();
}

namespace {

// Takes an open report; writes the lines held in its scratch file out, from
// the start. Gives 0 or the errno.
int writespilled(reportfile& report) {
  if (!report.spill) return 0;
  // Appending left the offset at the end, where a read would give nothing.
  if (lseek(report.spill.get(), 0, SEEK_SET) != 0) return errno;
  std::string buffer(flushsize, '\0');
  for (;;) {
    const ssize_t got = read(report.spill.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (const int failure = writeall(
            report.out.file.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        failure != 0)
      return failure;
  }
}

}  // namespace

std::optional<recordid> getreplaced(const reportfile& report) { return getreplaced(report.out); }

int finishreport(reportfile& report) {
  // Spilled lines are older than those in pending, so they go first.
  if (report.error == 0) report.error = writespilled(report);
  if (report.error == 0) report.error = writeall(report.out.file.get(), report.pending);
  report.pending.clear();
  return report.error = finishfinal(report.out, report.error);
}

void dropreport(reportfile& report) {
  report.pending.clear();
  finishfinal(report.out, ECANCELED);
}
