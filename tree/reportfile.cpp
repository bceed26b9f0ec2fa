#include "tree/reportfile.h"

#include <cerrno>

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
  if (report.held || report.pending.size() < flushsize) return;
  if (report.error == 0) report.error = writeall(report.out.file.get(), report.pending);
  report.pending.clear();
}

std::optional<recordid> getreplaced(const reportfile& report) { return getreplaced(report.out); }

int finishreport(reportfile& report) {
  if (report.error == 0) report.error = writeall(report.out.file.get(), report.pending);
  report.pending.clear();
  return report.error = finishfinal(report.out, report.error);
}

void dropreport(reportfile& report) {
  report.pending.clear();
  finishfinal(report.out, ECANCELED);
}
