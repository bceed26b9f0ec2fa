/*
 * Holds one row for each outcome and finds it by the enum's value, so that reporting and counting
 * draw on the same table. The compiler checks the rows' order, which lets describe index without a
 * search.
 */
#include "convert/outcome.h"

#include <array>
#include <cstring>

#include "convert/loadrecord.h"

namespace {

constexpr std::array<outcomeinfo, outcomecount> outcomes{{
    {outcome::converted, "converted", "", false, outcome::converted, "converted", ""},
    {outcome::unchanged, "unchanged", "", false, outcome::unchanged, "converted", "unchanged"},
    {outcome::boardsize, "boardsize", "boardsize not supported", false, outcome::boardsize,
     "refused", "boardsize"},
    {outcome::firstmove, "firstmove", "could not determine who makes the first move", false,
     outcome::firstmove, "refused", "firstmove"},
    {outcome::movelist, "movelist", "error while parsing the file", false, outcome::movelist,
     "refused", "movelist"},
    {outcome::unopened, "unreadable", "", true, outcome::unreadable, "unreadable", ""},
    {outcome::unreadable, "unreadable", "", true, outcome::unreadable, "unreadable", ""},
    {outcome::unwritten, "unwritten", "", true, outcome::unwritten, "unwritten", ""},
}};

// Takes nothing; gives whether every row of the table stands at its
// outcome's index.
constexpr bool isinorder() {
  // A row left out would be zero-filled, its outcome converted (0), and so fail here at any index
  // but 0.
  for (std::size_t k = 0; k < outcomes.size(); ++k)
    if (static_cast<std::size_t>(outcomes[k].what) != k) return false;
  return true;
}
static_assert(isinorder(), "each row of the outcome table at its outcome's index");

}  // namespace

const outcomeinfo& describe(outcome what) { return outcomes[static_cast<std::size_t>(what)]; }

// unopened (5) gives 6, the slot of unreadable, so slot 5 is never given.
std::size_t countslot(outcome what) { return static_cast<std::size_t>(describe(what).counted); }

std::string describeerror(int error) {
  if (error == filechanged) return "file changed as we read it";
  return std::strerror(error);
}
