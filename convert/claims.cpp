#include "convert/claims.h"

claim claimoutput(claimtable& claims, const outputid& output, const recordid& record) {
  const auto [at, inserted] = claims.try_emplace(output, record);
  if (inserted) return claim::taken;
  return at->second == record ? claim::same : claim::another;
}

void releaseclaim(claimtable& claims, const outputid& output, const recordid& record) {
  const auto found = claims.find(output);
  if (found != claims.end() && found->second == record) claims.erase(found);
}
