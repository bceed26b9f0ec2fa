#include "convert/claims.h"

claimanswer claimoutput(claimtable& claims, const outputid& output, const recordid& record) {
  // Records mostly come in the order of their names, or the reverse (a
  // listing's), so a new output mostly goes after the last claim or before
  // the first: a hint there costs one comparison instead of a search.
  claimtable::held& held = claims.claims;
  auto hint = held.end();
  if (!held.empty() && output < held.begin()->first) hint = held.begin();
  const std::size_t before = held.size();
  const auto at = held.try_emplace(hint, output, heldclaim{record});
  if (held.size() != before) {
    claims.last = at;
    return {claim::taken};
  }
  const heldclaim& found = at->second;
  if (found.record != record) return {claim::another};
  if (!found.settled) return {claim::placing};
  return found.error == 0 ? claimanswer{claim::same} : claimanswer{claim::failed, found.error};
}

void settleclaim(claimtable& claims, const outputid& output, int error) {
  claimtable::held& held = claims.claims;
  auto at = claims.last;
  if (at == held.end() || at->first != output) at = held.find(output);
  if (at != held.end()) {
    at->second.settled = true;
    at->second.error = error;
  }
}

void releaseclaim(claimtable& claims, const outputid& output, const recordid& record) {
  claimtable::held& held = claims.claims;
  const auto found = held.find(output);
  if (found == held.end() || found->second.record != record) return;
  if (found == claims.last) claims.last = held.end();
  held.erase(found);
}
