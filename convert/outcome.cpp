#include "convert/outcome.h"

#include <array>
#include <cstring>

#include "convert/loadrecord.h"

namespace {

constexpr std::array<outcomeinfo, outcomecount> outcomes{{
    {"converted", "", false, outcome::converted, "converted", ""},
    {"unchanged", "", false, outcome::unchanged, "converted", "unchanged"},
    {"boardsize", "boardsize not supported", false, outcome::boardsize, "refused", "boardsize"},
    {"firstmove", "could not determine who makes the first move", false, outcome::firstmove,
     "refused", "firstmove"},
    {"movelist", "error while parsing the file", false, outcome::movelist, "refused", "movelist"},
    {"unreadable", "", true, outcome::unreadable, "unreadable", ""},
    {"unreadable", "", true, outcome::unreadable, "unreadable", ""},
    {"unwritten", "", true, outcome::unwritten, "unwritten", ""},
}};

}  // namespace

const outcomeinfo& describe(outcome what) { return outcomes[static_cast<std::size_t>(what)]; }

std::size_t countslot(outcome what) { return static_cast<std::size_t>(describe(what).counted); }

std::string describeerror(int error) {
  if (error == filechanged) return "file changed as we read it";
  return std::strerror(error);
}
