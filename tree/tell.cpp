/*
 * Builds message and report texts first, then writes them under run.speaking, so that those of
 * different workers do not mix. A single record is written at once, while a record's games gather
 * in a tellings that tellpast empties in pieces. Both ways go through tellheld to standard error
 * and addreport to the report.
 */
#include "tree/tell.h"

#include "convert/fdwrite.h"
#include "tree/progress.h"
#include "tree/report.h"

namespace {

// Takes the run, a record's name, its output path and what became of it;
// gives its message, or "" for none (a refusal under -qq).
std::string messagefor(const runstate& run, std::string_view name, std::string_view output,
                       const fileoutcome& result) {
  if (run.hiderefusals && !describe(result.what).refusal.empty()) return "";
  return messageline(name, output, result);
}

// Takes the gathered lines and a size; tells them once they pass it.
void tellpast(tellings& told, std::size_t above) {
  if (told.messages.size() + told.lines.size() <= above) return;
  // Taken at the first piece and kept until the tellings is destroyed; meanwhile its thread must
  // not call a tell that locks run.speaking itself, as it would wait on itself.
  if (!told.speaking.owns_lock()) told.speaking.lock();
  if (!told.messages.empty()) tellheld(told.run, told.messages);
  if (!told.lines.empty()) addreport(told.run.report, told.lines);
  told.messages.clear();
  told.lines.clear();
}

}  // namespace

void tellheld(runstate& run, std::string_view message) {
  // The first errno stays in run.stderrerror and ends writing to standard error; reports and
  // counts go on.
  if (run.progress && run.stderrerror == 0) run.stderrerror = clearprogress(run.line);
  if (run.stderrerror == 0) run.stderrerror = writeall(2, message);
}

void tell(runstate& run, std::string_view message) {
  const std::lock_guard held(run.speaking);
  tellheld(run, message);
}

void tell(runstate& run, std::string_view name, std::string_view output,
          const fileoutcome& result) {
  const std::string message = messagefor(run, name, output, result);
  if (!message.empty() || run.reporting) {
    const std::lock_guard held(run.speaking);
    if (!message.empty()) tellheld(run, message);
    if (run.reporting) addreport(run.report, reportline(name, output, result));
  }
  ++run.counts.records[countslot(result.what)];
  ++run.counts.done;
}

void tellunread(runstate& run, std::string_view archive, std::string_view reason) {
  ++run.counts.unreadarchives;
  tell(run, failureline(archive, reason));
}

void tell(tellings& told, std::string_view name, std::string_view output, const fileoutcome& result,
          bool reported) {
  told.messages += messagefor(told.run, name, output, result);
  if (told.run.reporting && reported) told.lines += reportline(name, output, result);
  ++told.run.counts.records[countslot(result.what)];
  // Up to 65,536 bytes of messages and lines together still wait; one more sends both.
  tellpast(told, std::size_t{1} << 16);
}

// With nothing gathered, 0 <= 0 returns before the lock is taken.
void tellall(tellings& told) { tellpast(told, 0); }
