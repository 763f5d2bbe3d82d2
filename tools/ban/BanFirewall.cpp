/*
 * Picks, from all bans, a set of firewall entries that do not overlap. Running bans are sorted by
 * prefix length, and each is taken unless one already taken covers it. A covered ban that outlasts
 * its cover sets the time at which the caller has to plan again.
 */
#include "ban/BanFirewall.h"

#include <algorithm>
#include <map>
#include <set>

std::vector<stFirewallEntry> PlanFirewallEntries(const std::vector<stBanRecord>& vecBans,
                                                 time_t tNow, time_t& tRecheck) {
  tRecheck = 0;
  std::vector<const stBanRecord*> vecRunning;
  for (const stBanRecord& ban : vecBans) {
    if (ban.IsActive(tNow) && !ban.bDryRun && ban.target.IsValid()) vecRunning.push_back(&ban);
  }
  // Widest first, so that each one meets the ones that may hide it first.
  std::sort(vecRunning.begin(), vecRunning.end(), [](const stBanRecord* pA, const stBanRecord* pB) {
    if (pA->target.Length() != pB->target.Length())
      return pA->target.Length() < pB->target.Length();
    return pA->target < pB->target;
  });
  std::map<CNetPrefix, const stBanRecord*> mapTaken;
  std::set<int> setLengths[2];  // of the taken ones, IPv4 and IPv6
  std::vector<stFirewallEntry> vecEntries;
  for (const stBanRecord* pBan : vecRunning) {
    const stBanRecord* pWider = nullptr;
    // Cutting the target to each length already taken finds a covering entry by lookup, without
    // comparing all pairs. A second record for the same target is found this way too.
    for (int nLength : setLengths[pBan->target.IsIpv4() ? 0 : 1]) {
      if (nLength > pBan->target.Length()) break;
      auto it = mapTaken.find(pBan->target.Truncated(nLength));
      if (it != mapTaken.end()) {
        pWider = it->second;
        break;
      }
    }
    if (pWider == nullptr) {
      mapTaken[pBan->target] = pBan;
      setLengths[pBan->target.IsIpv4() ? 0 : 1].insert(pBan->target.Length());
      vecEntries.push_back(stFirewallEntry{pBan->target, pBan->Remaining(tNow)});
    } else if (pBan->tUntil > pWider->tUntil && (tRecheck == 0 || pWider->tUntil < tRecheck)) {
      tRecheck = pWider->tUntil;
    }
  }
  return vecEntries;
}
