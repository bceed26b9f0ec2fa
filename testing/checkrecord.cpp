#include "testing/checkrecord.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/markedtext.h"
#include "convert/convertrecord.h"
#include "convert/outputlayout.h"
#include "facts/getboardsize.h"
#include "facts/getextrastones.h"
#include "facts/getmoves.h"
#include "facts/getstartingcolor.h"
#include "reduce/elimcomm.h"
#include "reduce/elimextra.h"
#include "reduce/elimvar.h"
#include "testing/elimvar_reference.h"
#include "testing/loadmemory.h"
#include "testing/plainstages.h"

namespace {

// Loads bytes the way the driver loads a file, into a vector.
std::vector<unsigned char> load(std::span<const unsigned char> raw) {
  const loadedbytes loaded = loadmemory(raw);
  return {loaded.text.get(), loaded.text.get() + loaded.length};
}

// Takes a stage's rewritten text (its size is its input's length), the
// length it reported and its name; gives what is wrong with it, or "".
std::string markedproblem(const std::vector<unsigned char>& out, std::size_t len,
                          const char* stage) {
  const std::string name = stage;
  if (len == 0) return name + ": length out of range";
  if (len > out.size()) return name + ": output longer than its input";
  if (out[len - 1] != endmarker) return name + ": not closed by the end marker";
  if (std::memchr(out.data(), endmarker, len - 1) != nullptr)
    return name + ": end marker inside the text";
  return "";
}

// Takes a stage, its input and its name; copies the input into a buffer of
// exactly its size, which the stage rewrites in place, and gives the result
// cut to the length reported, or sets problem.
template <class Stage>
std::vector<unsigned char> runstage(Stage stage, const std::vector<unsigned char>& input,
                                    const char* name, std::string& problem) {
  std::vector<unsigned char> text(input);
  const std::size_t len = stage(std::span<unsigned char>(text));
  problem = markedproblem(text, len, name);
  if (problem.empty()) text.resize(len);
  return text;
}

// Takes a marked text; gives its bytes before the marker.
std::string unmarked(const std::vector<unsigned char>& text) {
  return {text.begin(), text.begin() + static_cast<std::ptrdiff_t>(textend(text))};
}

// Takes a tag with its line end; gives the line without it.
std::string_view tagline(std::string_view tag) {
  return tag.substr(0, tag.size() - lineend.size());
}

bool isdigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A point line is two codes, so at least two digits; tags and the pass are one.
bool ispointline(std::string_view s) { return s.size() >= 2 && s.size() <= 6 && isdigits(s); }

// Takes the bytes of an output file; gives what breaks the layout, or "".
std::string layoutproblem(std::string_view file) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  for (std::size_t crlf; (crlf = file.find(lineend, at)) != std::string_view::npos;
       at = crlf + lineend.size())
    lines.push_back(file.substr(at, crlf - at));
  const std::string_view last = file.substr(at);
  std::size_t k = 0;
  const auto line = [&](std::size_t i) {
    return i < lines.size() ? lines[i] : std::string_view("?");
  };
  if (line(k++) != tagline(sizetag)) return "layout: no tag 4";
  const auto size = line(k++);
  if (size != "1" && size != "2" && size != "3") return "layout: bad size code";
  if (line(k++) != tagline(blacktag)) return "layout: no tag 5";
  while (k < lines.size() && ispointline(lines[k])) ++k;
  if (line(k++) != tagline(whitetag)) return "layout: no tag 6";
  while (k < lines.size() && ispointline(lines[k])) ++k;
  if (line(k++) != tagline(firsttag)) return "layout: no tag 7";
  const auto first = line(k++);
  if (first != "0" && first != "1") return "layout: bad first-player code";
  for (; k < lines.size(); ++k)
    if (lines[k] != "0" && !ispointline(lines[k])) return "layout: bad move line";
  if (k > lines.size()) return "layout: file too short";
  if (!last.empty() && last != "0" && !ispointline(last)) return "layout: bad last move line";
  return "";
}

// Converts a copy of the loaded text in a buffer of exactly its size.
outcome convertcopy(const std::vector<unsigned char>& loaded, std::string& out) {
  auto copy = std::make_unique_for_overwrite<unsigned char[]>(loaded.size());
  std::memcpy(copy.get(), loaded.data(), loaded.size());
  return convertrecord({copy.get(), loaded.size()}, out);
}

}  // namespace

std::string checkrecord(std::span<const unsigned char> raw) {
  const std::vector<unsigned char> loaded = load(raw);
  std::string whole;
  const outcome result = convertcopy(loaded, whole);
  std::string again;
  if (convertcopy(loaded, again) != result || again != whole) return "not deterministic";

  const int size = getboardsize(loaded);
  if (size < 0 || size > 3) return "size code out of range";
  if (size != plaingetboardsize(unmarked(loaded))) return "getboardsize: not the plain form";
  if (size == 0) return result == outcome::boardsize ? "" : "size refusal missed";
  const int first = getstartingcolor(loaded);
  if (first < -1 || first > 1) return "first-player code out of range";
  if (first != plaingetstartingcolor(unmarked(loaded)))
    return "getstartingcolor: not the plain form";
  if (first == -1) return result == outcome::firstmove ? "" : "first-move refusal missed";

  // Every stage rewrites a buffer exactly as large as its input, and agrees
  // with its plain form.
  std::string problem;
  const auto free = runstage(elimcomm, loaded, "elimcomm", problem);
  if (!problem.empty()) return problem;
  if (unmarked(free) != plainelimcomm(unmarked(loaded))) return "elimcomm: not the plain form";
  // The portable packing, too, where elimcomm shuffles.
  const auto byruns =
      runstage([](std::span<unsigned char> text) { return elimcommwith(text, blockpacking::runs); },
               loaded, "elimcomm by runs", problem);
  if (!problem.empty()) return problem;
  if (byruns != free) return "elimcomm by runs: not what elimcomm gives";
  std::string stones[2];
  for (int colour = 0; colour < 2; ++colour) {
    getextrastones(free, stones[colour], colour);
    if (stones[colour] != plaingetextrastones(unmarked(free), colour))
      return "getextrastones: not the plain form";
  }
  std::string expected(sizetag);
  expected.append(std::to_string(size)).append(lineend).append(blacktag).append(stones[0]);
  expected.append(whitetag).append(stones[1]);
  expected.append(firsttag).append(std::to_string(first)).append(lineend);

  const auto nodes = runstage(elimextra, free, "elimextra", problem);
  if (!problem.empty()) return problem;
  if (unmarked(nodes) != plainelimextra(unmarked(free))) return "elimextra: not the plain form";

  const auto mainline = runstage(elimvar, nodes, "elimvar", problem);
  if (!problem.empty()) return problem;
  if (mainline != elimvarreference(nodes)) return "elimvar: not the plain rewrite";

  const std::string header = expected;
  const int status = getmoves(mainline, expected, first);
  if (status != 0 && status != 1) return "getmoves: status out of range";
  std::string plain = header;
  if (status != plaingetmoves(unmarked(mainline), first, plain) || plain != expected)
    return "getmoves: not the plain form";
  if (status == 1) {
    if (expected != header) return "getmoves: refusal left output behind";
    return result == outcome::movelist ? "" : "move refusal missed";
  }
  if (result != outcome::converted) return "conversion refused what the stages accept";
  if (whole != expected) return "convertrecord disagrees with the stages";
  return layoutproblem(whole);
}

std::string checkelimvar(std::span<const unsigned char> raw) {
  const std::vector<unsigned char> text = load(raw);
  std::vector<unsigned char> fast(text);
  fast.resize(elimvar(fast));
  const std::vector<unsigned char> slow = elimvarreference(text);
  if (fast == slow) return "";
  return "elimvar: " + std::string(fast.begin(), fast.end()) + " but the rewrite gives " +
         std::string(slow.begin(), slow.end());
}
