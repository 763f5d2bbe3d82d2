/*
 * Decides from login attempts which addresses or prefixes to ban, and for how long. OnAttempt
 * passes an event through the ignore list, the running bans and the target's window of recent
 * attempts, and StartBan records a ban when a limit is reached. Bans and windows share one map by
 * target; successful logins have their own map and make later failures weigh differently. The
 * Restore methods fill this state and Export hands it out, while Prune has to be called from time
 * to time to bound it. The caller supplies the time, and times later than it are pulled back.
 */
#include "ban/BanPolicy.h"

#include <algorithm>

#include "ban/BanDuration.h"

namespace {

// No line stands for more attempts than this: a repeated summary with a
// wild count still just bans.
const long kMaxAttemptsPerEvent = 1000000;

int FamilyIndex(const CNetPrefix& prefix) { return prefix.IsIpv4() ? 0 : 1; }

}  // namespace

CBanPolicy::CBanPolicy(const stBanConfig& config) : m_config(config), m_ignore(config.vecIgnore) {}

CNetPrefix CBanPolicy::TargetOf(const CNetPrefix& address) const {
  CNetPrefix target =
      address.Truncated(address.IsIpv4() ? m_config.nIpv4Prefix : m_config.nIpv6Prefix);
  std::string strWhy;
  if (!target.IsAddress() && m_ignore.Overlaps(target, strWhy)) return address;
  return target;
}

// Doubles the first ban for each further one. With 3600 and a maximum of 604800, the second ban
// lasts 7200 and the eighth 460800; the ninth would be 921600 and is cut to 604800. Stopping at
// the maximum also keeps a large count from overflowing.
long CBanPolicy::BanSeconds(int nCount) const {
  long nSeconds = m_config.nBanTime;
  for (int i = 1; i < nCount && nSeconds < m_config.nBanTimeMax; ++i) nSeconds *= 2;
  return std::min(nSeconds, m_config.nBanTimeMax);
}

stBanRecord CBanPolicy::LastBan(const CNetPrefix& target) const {
  auto it = m_mapTargets.find(target);
  return it == m_mapTargets.end() ? stBanRecord() : it->second.lastBan;
}

// Handles a clock that was set back: a ban that starts in the future is moved to now with its
// length kept. One from 1000 to 4600 seen at 400 becomes 400 to 4000. Returns true only when the
// record changed.
bool CBanPolicy::Rebase(stBanRecord& ban, time_t tNow) {
  if (ban.nCount == 0 || ban.tSince <= tNow) return false;
  time_t tLength = ban.tUntil - ban.tSince;
  ban.tSince = tNow;
  ban.tUntil = tNow + tLength;
  return true;
}

// A past ban stops counting towards longer ones once the longest ban time has passed since its
// end. A record with count 0 is no ban and is not forgotten.
bool CBanPolicy::IsForgotten(const stBanRecord& ban, time_t tNow) const {
  return ban.nCount > 0 && ban.tUntil + m_config.nBanTimeMax <= tNow;
}

// Relies on the window being in time order, since it drops from the front and stops at the first
// attempt still young enough. Pulling future times back to `tNow` keeps that order. nWindowUnits
// has to stay the sum of the units left.
void CBanPolicy::TrimWindow(stTargetState& state, time_t tNow) const {
  size_t nDrop = 0;
  for (stCountedAttempt& attempt : state.vecWindow) {
    if (attempt.tAt > tNow) attempt.tAt = tNow;  // the clock was set back
  }
  // An attempt expires exactly at nFindTime: with 600 seconds, one made at 0 still counts at 599
  // but not at 600.
  while (nDrop < state.vecWindow.size() &&
         tNow - state.vecWindow[nDrop].tAt >= m_config.nFindTime) {
    state.nWindowUnits -= state.vecWindow[nDrop].nUnits;
    ++nDrop;
  }
  state.vecWindow.erase(state.vecWindow.begin(), state.vecWindow.begin() + nDrop);
}

bool CBanPolicy::FindActiveBan(const CNetPrefix& address, time_t tNow, CNetPrefix& target) {
  // Only lengths that some ban has used are tried, which also finds bans made under another prefix
  // setting.
  for (int nLength : m_setBanLengths[FamilyIndex(address)]) {
    auto it = m_mapTargets.find(address.Truncated(nLength));
    // The map also holds targets with counted attempts but no ban, whose record does not carry
    // their own target.
    if (it == m_mapTargets.end() || it->second.lastBan.target != it->first) continue;
    Rebase(it->second.lastBan, tNow);
    if (it->second.lastBan.IsActive(tNow)) {
      target = it->first;
      return true;
    }
  }
  return false;
}

bool CBanPolicy::IsKnownGood(const CNetPrefix& address, const std::string& strUser,
                             time_t tNow) const {
  if (strUser.empty()) return false;
  auto it = m_mapLogins.find(std::make_pair(address, strUser));
  // A login dated in the future is treated as made now, so a clock set back does not lose it.
  return it != m_mapLogins.end() && tNow - std::min(it->second, tNow) < kKnownGoodSeconds;
}

stBanRecord CBanPolicy::StartBan(stTargetState& state, const CNetPrefix& target, time_t tNow,
                                 const std::string& strReason) {
  // The first ban has count 1, and so has one after a forgotten ban; otherwise the count rises and
  // BanSeconds lengthens the ban.
  int nCount = IsForgotten(state.lastBan, tNow) ? 1 : state.lastBan.nCount + 1;
  stBanRecord ban;
  ban.target = target;
  ban.tSince = tNow;
  ban.tUntil = tNow + BanSeconds(nCount);
  ban.nCount = nCount;
  // Has to be summed before the window is cleared below.
  for (const stCountedAttempt& attempt : state.vecWindow) ban.nAttempts += attempt.nAttempts;
  ban.strReason = strReason;
  ban.bDryRun = m_config.bDryRun;
  state.lastBan = ban;
  state.vecWindow.clear();
  state.nWindowUnits = 0;
  // Without this entry FindActiveBan would not look at this prefix length and would miss the ban.
  m_setBanLengths[FamilyIndex(target)].insert(target.Length());
  return ban;
}

// The order of the checks matters. A successful login is noted even from an ignored address, and
// it neither empties the window nor ends a ban. Ignored addresses leave before any target state is
// created.
stAttemptOutcome CBanPolicy::OnAttempt(const stLoginAttemptEvent& event, time_t tNow) {
  stAttemptOutcome outcome;
  if (!CNetPrefix::Parse(event.strAddress, outcome.address) || !outcome.address.IsAddress()) {
    outcome.eVerdict = stAttemptOutcome::kNotCounted;
    return outcome;
  }
  const CNetPrefix& address = outcome.address;
  if (event.eKind == stLoginAttemptEvent::kSuccess) {
    if (!event.strUser.empty()) m_mapLogins[std::make_pair(address, event.strUser)] = tNow;
    outcome.eVerdict = stAttemptOutcome::kLogin;
    return outcome;
  }
  if (m_ignore.Covers(address, outcome.strWhy)) {
    outcome.eVerdict = stAttemptOutcome::kIgnored;
    return outcome;
  }
  // Holds the count between 1 and the cap, so a zero or negative count still weighs as one
  // attempt.
  long nAttempts = std::max(1L, std::min(event.nAttempts, kMaxAttemptsPerEvent));
  bool bKnownGood =
      event.eKind == stLoginAttemptEvent::kFailed && IsKnownGood(address, event.strUser, tNow);
  outcome.attempt.tAt = tNow;
  outcome.attempt.nAttempts = nAttempts;
  outcome.attempt.nUnits = nAttempts * (bKnownGood ? kKnownGoodUnits : kAttemptUnits);
  // Attempts during a ban are reported but not added to the window, so they neither lengthen the
  // ban nor count after it.
  if (FindActiveBan(address, tNow, outcome.target)) {
    outcome.eVerdict = stAttemptOutcome::kWhileBanned;
    m_mapTargets[outcome.target].tLastSeen = tNow;
    return outcome;
  }
  outcome.target = TargetOf(address);
  stTargetState& state = m_mapTargets[outcome.target];
  state.tLastSeen = tNow;
  TrimWindow(state, tNow);
  state.vecWindow.push_back(outcome.attempt);
  state.nWindowUnits += outcome.attempt.nUnits;

  const stBanRecord& last = state.lastBan;
  // For nFindTime after a ban ends, a single attempt is enough for the next, longer ban, whatever
  // its units. With a ban that ended at 5000 and 600 seconds, an attempt at 5300 bans again, while
  // one at 5600 is only counted.
  if (last.nCount > 0 && !IsForgotten(last, tNow) && tNow < last.tUntil + m_config.nFindTime) {
    // `last` refers to the record that StartBan overwrites; the reason is built from it before the
    // call begins.
    outcome.ban =
        StartBan(state, outcome.target, tNow,
                 "tried again " + FormatBanDuration(tNow - last.tUntil) + " after its ban ended");
    outcome.eVerdict = stAttemptOutcome::kBanned;
    return outcome;
  }
  // Compares units, not attempts, so failures of a known user weigh by kKnownGoodUnits; the reason
  // text below gives the plain number of attempts.
  if (state.nWindowUnits >= kAttemptUnits * m_config.nMaxRetry) {
    long nInWindow = 0;
    for (const stCountedAttempt& attempt : state.vecWindow) nInWindow += attempt.nAttempts;
    outcome.ban = StartBan(
        state, outcome.target, tNow,
        std::to_string(nInWindow) + " attempts within " + FormatBanDuration(m_config.nFindTime));
    outcome.eVerdict = stAttemptOutcome::kBanned;
    return outcome;
  }
  outcome.eVerdict = stAttemptOutcome::kCounted;
  return outcome;
}

// Replaces the target's ban record but leaves its window alone, so bans and attempts may be
// restored in either order.
void CBanPolicy::RestoreBan(const stBanRecord& ban) {
  if (!ban.target.IsValid()) return;
  stTargetState& state = m_mapTargets[ban.target];
  state.lastBan = ban;
  state.tLastSeen = std::max(state.tLastSeen, ban.tSince);
  m_setBanLengths[FamilyIndex(ban.target)].insert(ban.target.Length());
}

void CBanPolicy::RestoreAttempt(const CNetPrefix& target, const stCountedAttempt& attempt) {
  // Attempts without positive units are refused, as they would not add to the sum that is compared
  // with the limit.
  if (!target.IsValid() || attempt.nUnits <= 0) return;
  stTargetState& state = m_mapTargets[target];
  // Kept in time order whatever order they come in.
  auto it = std::upper_bound(
      state.vecWindow.begin(), state.vecWindow.end(), attempt,
      [](const stCountedAttempt& a, const stCountedAttempt& b) { return a.tAt < b.tAt; });
  state.vecWindow.insert(it, attempt);
  state.nWindowUnits += attempt.nUnits;
  state.tLastSeen = std::max(state.tLastSeen, attempt.tAt);
}

void CBanPolicy::RestoreLogin(const CNetPrefix& address, const std::string& strUser, time_t tAt) {
  if (!address.IsValid() || strUser.empty()) return;
  time_t& tLast = m_mapLogins[std::make_pair(address, strUser)];
  // A new entry starts at 0, so the latest time wins when a login is restored more than once.
  tLast = std::max(tLast, tAt);
}

// Drops counted attempts along with the bans, for targets wider or narrower than `prefix` alike.
// Known logins stay. Lengths left in m_setBanLengths cost only a failed lookup.
void CBanPolicy::Forget(const CNetPrefix& prefix) {
  for (auto it = m_mapTargets.begin(); it != m_mapTargets.end();) {
    if (it->first.Overlaps(prefix)) {
      it = m_mapTargets.erase(it);
    } else {
      ++it;
    }
  }
}

void CBanPolicy::ForgetAll() {
  m_mapTargets.clear();
  m_setBanLengths[0].clear();
  m_setBanLengths[1].clear();
}

// Returns the bans whose times it had to move, so that the caller can pass the new times on.
// Expired data goes first, and the size limits apply to what remains.
std::vector<stBanRecord> CBanPolicy::Prune(time_t tNow, size_t nMaxTargets, size_t nMaxLogins) {
  std::vector<stBanRecord> vecRebased;
  for (auto it = m_mapTargets.begin(); it != m_mapTargets.end();) {
    stTargetState& state = it->second;
    if (Rebase(state.lastBan, tNow)) vecRebased.push_back(state.lastBan);
    TrimWindow(state, tNow);
    // Only the ban record is reset; attempts still in the window keep the target alive.
    if (IsForgotten(state.lastBan, tNow)) state.lastBan = stBanRecord();
    if (state.vecWindow.empty() && state.lastBan.nCount == 0) {
      it = m_mapTargets.erase(it);
    } else {
      ++it;
    }
  }
  if (m_mapTargets.size() > nMaxTargets) {
    // The idle longest go first, but no running ban.
    std::vector<std::pair<time_t, CNetPrefix>> vecIdle;
    for (const auto& entry : m_mapTargets) {
      if (!entry.second.lastBan.IsActive(tNow)) {
        vecIdle.emplace_back(entry.second.tLastSeen, entry.first);
      }
    }
    // Limited to the idle targets, so the map can stay above its limit: with 12 targets, a limit
    // of 10 and one idle, 11 remain.
    size_t nDrop = std::min(vecIdle.size(), m_mapTargets.size() - nMaxTargets);
    // Sorts just the entries to be dropped, oldest first, with ties decided by prefix.
    std::partial_sort(vecIdle.begin(), vecIdle.begin() + nDrop, vecIdle.end());
    for (size_t i = 0; i < nDrop; ++i) m_mapTargets.erase(vecIdle[i].second);
  }
  for (auto it = m_mapLogins.begin(); it != m_mapLogins.end();) {
    if (it->second > tNow) it->second = tNow;
    if (tNow - it->second >= kKnownGoodSeconds) {
      it = m_mapLogins.erase(it);
    } else {
      ++it;
    }
  }
  if (m_mapLogins.size() > nMaxLogins) {
    std::vector<std::pair<time_t, std::pair<CNetPrefix, std::string>>> vecOld;
    for (const auto& entry : m_mapLogins) vecOld.emplace_back(entry.second, entry.first);
    // No login is exempt here, so exactly nMaxLogins remain.
    size_t nDrop = m_mapLogins.size() - nMaxLogins;
    std::partial_sort(vecOld.begin(), vecOld.begin() + nDrop, vecOld.end());
    for (size_t i = 0; i < nDrop; ++i) m_mapLogins.erase(vecOld[i].second);
  }
  std::sort(vecRebased.begin(), vecRebased.end(),
            [](const stBanRecord& a, const stBanRecord& b) { return a.target < b.target; });
  return vecRebased;
}

// Replaces the contents of all three lists. Attempts of one target come out in time order, while
// targets and logins follow their maps.
void CBanPolicy::Export(std::vector<stBanRecord>& vecBans,
                        std::vector<std::pair<CNetPrefix, stCountedAttempt>>& vecAttempts,
                        std::vector<stKnownLogin>& vecLogins) const {
  vecBans = Bans();
  vecAttempts.clear();
  for (const auto& entry : m_mapTargets) {
    for (const stCountedAttempt& attempt : entry.second.vecWindow) {
      vecAttempts.emplace_back(entry.first, attempt);
    }
  }
  vecLogins.clear();
  for (const auto& entry : m_mapLogins) {
    vecLogins.push_back(stKnownLogin{entry.first.first, entry.first.second, entry.second});
  }
}

std::vector<stBanRecord> CBanPolicy::Bans() const {
  std::vector<stBanRecord> vecBans;
  for (const auto& entry : m_mapTargets) {
    // Bans that have ended are included until Prune forgets them, because their count decides the
    // length of the next one.
    if (entry.second.lastBan.nCount > 0) vecBans.push_back(entry.second.lastBan);
  }
  // In the order of their targets, whatever the map's.
  std::sort(vecBans.begin(), vecBans.end(),
            [](const stBanRecord& a, const stBanRecord& b) { return a.target < b.target; });
  return vecBans;
}
