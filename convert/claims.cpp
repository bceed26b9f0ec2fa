#include "convert/claims.h"

claimanswer claimoutput(claimtable& claims, const outputid& output, const recordid& record) {
  const auto [at, inserted] = claims.try_emplace(output, heldclaim{record});
  if (inserted) return {claim::taken};
  const heldclaim& held = at->second;
  if (held.record != record) return {claim::another};
  if (!held.settled) return {claim::placing};
  return held.error == 0 ? claimanswer{claim::same} : claimanswer{claim::failed, held.error};
}

void settleclaim(claimtable& claims, const outputid& output, int error) {
  if (const auto at = claims.find(output); at != claims.end()) {
    at->second.settled = true;
    at->second.error = error;
  }
}

void releaseclaim(claimtable& claims, const outputid& output, const recordid& record) {
  const auto found = claims.find(output);
  if (found != claims.end() && found->second.record == record) claims.erase(found);
}
