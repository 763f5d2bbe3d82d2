#pragma once

#include <ctime>
#include <map>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "agent/LoginAttemptFeed.h"
#include "ban/BanConfig.h"
#include "ban/BanRecord.h"
#include "ban/IgnoreList.h"

// What the policy made of one login attempt event.
struct stAttemptOutcome {
  enum Verdict {
    kNotCounted,   // no valid address
    kIgnored,      // the address is ignored (strWhy says by what)
    kCounted,      // counted toward a ban of `target`
    kBanned,       // counted, and `ban` begins
    kWhileBanned,  // the address is banned already (by `target`): nothing counted
    kLogin,        // a successful login, remembered as a known-good pair
  };
  Verdict eVerdict = kNotCounted;
  CNetPrefix address;        // the source address
  CNetPrefix target;         // the address or prefix it counts under
  stCountedAttempt attempt;  // kCounted, kBanned, kWhileBanned: what the event stood for
  stBanRecord ban;           // kBanned
  std::string strWhy;        // kIgnored
};

// The ban policy: counts the attempts of each address, or of each prefix of
// ipv4_prefix / ipv6_prefix bits, within findtime and bans the target once
// they reach maxretry. Each new ban of a target lasts twice the one before,
// from bantime up to bantime_max; a target whose ban ended and that tries
// again within findtime of the end is banned again at once. A target whose
// last ban ended bantime_max ago or longer starts from bantime again.
// Failures of a user from an address that user logged in from within
// 7 days weigh a third. Ignored addresses are never counted, and a prefix
// that holds one is banned as the single address instead.
//
// Time is what the caller passes, never the line's stamp: a log's wrong
// clock can neither hide attempts nor age them. When the clock is set back,
// attempts and bans stamped after the new time are taken as made now, so
// none counts or lasts longer than its setting.
//
// Pure and in memory; the caller keeps the state (CBanStore) and the
// firewall. Not thread-safe: one thread at a time.
class CBanPolicy {
 public:
  explicit CBanPolicy(const stBanConfig& config);

  const stBanConfig& Config() const { return m_config; }
  CIgnoreList& Ignore() { return m_ignore; }

  // Counts one event at `tNow`.
  stAttemptOutcome OnAttempt(const stLoginAttemptEvent& event, time_t tNow);

  // The target an attempt from `address` counts under.
  CNetPrefix TargetOf(const CNetPrefix& address) const;

  // The time of the `nCount`-th ban of a target: bantime doubled nCount - 1
  // times, at most bantime_max.
  long BanSeconds(int nCount) const;

  // The ban `target` has now or had last (nCount 0 when none is known).
  stBanRecord LastBan(const CNetPrefix& target) const;

  // The known state, as the store gives it back at start or after a
  // command changed it: a ban (running or ended) replaces the target's
  // record; an attempt joins its findtime; a login becomes a known-good pair.
  void RestoreBan(const stBanRecord& ban);
  void RestoreAttempt(const CNetPrefix& target, const stCountedAttempt& attempt);
  void RestoreLogin(const CNetPrefix& address, const std::string& strUser, time_t tAt);

  // Forgets the bans and counts of every target that overlaps `prefix`
  // (an unban): its next ban is a first one again.
  void Forget(const CNetPrefix& prefix);
  // Forgets every ban and count; the known-good pairs stay.
  void ForgetAll();

  // Drops what no longer matters at `tNow` (attempts past findtime, pairs
  // past 7 days, histories past bantime_max) and holds at most
  // `nMaxTargets` targets and `nMaxLogins` pairs, dropping those idle
  // longest. Bans stamped after `tNow` (the clock was set back) start at
  // `tNow` instead: those are returned, to be stored again.
  std::vector<stBanRecord> Prune(time_t tNow, size_t nMaxTargets, size_t nMaxLogins);

  // Everything the policy holds, for writing it to a new store: every ban
  // record, the attempts within findtime and the known-good pairs.
  void Export(std::vector<stBanRecord>& vecBans,
              std::vector<std::pair<CNetPrefix, stCountedAttempt>>& vecAttempts,
              std::vector<stKnownLogin>& vecLogins) const;
  // The ban records (running and ended) it holds.
  std::vector<stBanRecord> Bans() const;

  size_t TargetCount() const { return m_mapTargets.size(); }
  size_t LoginCount() const { return m_mapLogins.size(); }

 private:
  struct stTargetState {
    std::vector<stCountedAttempt> vecWindow;  // oldest first
    long nWindowUnits = 0;
    stBanRecord lastBan;  // nCount 0: never banned (or forgotten)
    time_t tLastSeen = 0;
  };

  // The active ban that covers `address`, if any: true with `target` set.
  bool FindActiveBan(const CNetPrefix& address, time_t tNow, CNetPrefix& target);
  // Drops the attempts of `state` made findtime ago or earlier.
  void TrimWindow(stTargetState& state, time_t tNow) const;
  // A ban stamped after `tNow` moved to start at `tNow`; true when moved.
  static bool Rebase(stBanRecord& ban, time_t tNow);
  // Whether the history of `ban` is old enough to forget at `tNow`.
  bool IsForgotten(const stBanRecord& ban, time_t tNow) const;
  stBanRecord StartBan(stTargetState& state, const CNetPrefix& target, time_t tNow,
                       const std::string& strReason);
  bool IsKnownGood(const CNetPrefix& address, const std::string& strUser, time_t tNow) const;

  stBanConfig m_config;
  CIgnoreList m_ignore;
  std::unordered_map<CNetPrefix, stTargetState, NetPrefixHash> m_mapTargets;
  // The prefix lengths of the targets with a ban record, per family (index
  // 0 IPv4, 1 IPv6): where to look for a ban that covers an address.
  std::set<int> m_setBanLengths[2];
  // An address and a user who logged in from it → the last success.
  struct LoginKeyHash {
    size_t operator()(const std::pair<CNetPrefix, std::string>& key) const {
      return key.first.Hash() ^ (std::hash<std::string>()(key.second) * 31);
    }
  };
  std::unordered_map<std::pair<CNetPrefix, std::string>, time_t, LoginKeyHash> m_mapLogins;
};
