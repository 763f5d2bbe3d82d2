/*
 * Carries out the status, ban, unban and flush commands on the ban state in a directory and on the
 * firewall. RunBanCommand picks the handler; ban and unban first read the settings and the target.
 * Commands that change the state commit it in one transaction before they touch the firewall, so
 * the state leads and the firewall follows, with SyncFirewall bringing it in line. A null firewall
 * pointer means that only the state is changed. The exit status tells bad usage (2) from a failed
 * step (1).
 */
#include "ban/BanCommands.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "vek/TimeUtil.h"
#include "ban/BanConfig.h"
#include "ban/BanDuration.h"
#include "ban/BanFirewall.h"
#include "ban/BanStatusReport.h"
#include "ban/BanStore.h"
#include "ban/IgnoreList.h"
#include "ban/StateDirLock.h"

namespace {

const int kDone = 0;
const int kFailed = 1;
const int kUsage = 2;
const int kTopOffenders = 10;

// Lets status, unban and flush answer for a directory without state and open no store there; ban
// makes the directory instead.
bool StateExists(const std::string& strDir) {
  return access(CBanStore::PathIn(strDir).c_str(), F_OK) == 0;
}

// Opens the state; a damaged one is moved aside only when no daemon holds it.
bool OpenState(const std::string& strDir, CBanStore& store, std::string& strErr) {
  pid_t nPid = 0;
  bool bHeld = CStateDirLock::IsHeld(strDir, nPid);
  std::string strWhy;
  // A daemon that has the file open would go on using the moved one, so the permission to move it
  // is withheld while the directory is held.
  if (!store.Open(strDir, !bHeld, strWhy)) {
    strErr = "ban state: " + strWhy;
    return false;
  }
  return true;
}

// Makes the firewall hold the running bans of the state.
bool SyncFirewall(CBanStore& store, IBanFirewall* pFirewall, time_t tNow, std::string& strErr) {
  std::vector<stBanRecord> vecBans;
  if (!store.ReadBans(vecBans)) {
    strErr = "ban state: " + store.LastError();
    return false;
  }
  time_t tRecheck = 0;
  std::string strWhy;
  // The plan is built from all bans in the state, not from the one change, so it also covers
  // entries that an earlier failure left out of step. Callers have committed by now, which is why
  // the error says that the state is changed.
  if (!pFirewall->Replace(PlanFirewallEntries(vecBans, tNow, tRecheck), strWhy)) {
    strErr = "the state is changed, but the firewall is not: " + strWhy;
    return false;
  }
  return true;
}

bool ReadConfig(const stBanCommand& command, stBanConfig& config, std::string& strErr) {
  bool bFound = false;
  return ReadBanConfig(command.strConfig, command.bConfigGiven, config, bFound, strErr);
}

// The settings and the command's address or prefix, for ban and unban.
bool ReadConfigAndTarget(const stBanCommand& command, stBanConfig& config, CNetPrefix& target,
                         std::string& strErr) {
  if (!ReadConfig(command, config, strErr)) return false;
  if (!CNetPrefix::Parse(command.strTarget, target)) {
    strErr = "not an address or prefix: \"" + command.strTarget + "\"";
    return false;
  }
  return true;
}

int Status(const stBanCommand& command, std::string& strOut, std::string& strErr) {
  stBanStatus status;
  status.strStateDir = command.strStateDir;
  status.tNow = vek::CTimeUtil::GetCurrentTime();
  status.bStateFound = StateExists(command.strStateDir);
  // Missing state is no failure: the report then goes out with its default values and exit status
  // 0.
  if (status.bStateFound) {
    CBanStore store;
    if (!OpenState(command.strStateDir, store, strErr)) return kFailed;
    status.bRunning = CStateDirLock::IsHeld(command.strStateDir, status.nPid);
    std::string strValue;
    bool bFound = false;
    if (store.GetMeta("started", strValue, bFound) && bFound) {
      status.tStarted = static_cast<time_t>(atol(strValue.c_str()));
    }
    if (store.GetMeta("source", strValue, bFound) && bFound) status.strSource = strValue;
    if (store.GetMeta("dry_run", strValue, bFound) && bFound) status.bDryRun = strValue == "1";
    std::vector<stBanRecord> vecBans;
    if (!store.ReadBans(vecBans) || !store.ReadTopOffenders(kTopOffenders, status.vecOffenders)) {
      strErr = "ban state: " + store.LastError();
      return kFailed;
    }
    for (const stBanRecord& ban : vecBans) {
      if (ban.IsActive(status.tNow)) status.vecBans.push_back(ban);
    }
    // Longest left first; then by target, so the order is the same each time.
    std::sort(status.vecBans.begin(), status.vecBans.end(),
              [](const stBanRecord& a, const stBanRecord& b) {
                if (a.tUntil != b.tUntil) return a.tUntil > b.tUntil;
                return a.target < b.target;
              });
  }
  strOut = command.bJson ? FormatStatusJson(status) : FormatStatusText(status);
  return kDone;
}

int Ban(const stBanCommand& command, IBanFirewall* pFirewall, std::string& strOut,
        std::string& strErr) {
  stBanConfig config;
  CNetPrefix target;
  if (!ReadConfigAndTarget(command, config, target, strErr)) return kUsage;
  int nMinLength = target.IsIpv4() ? kMinIpv4Prefix : kMinIpv6Prefix;
  // A shorter prefix covers more addresses, so the length is a lower bound: were the minimum 16, a
  // /8 would be refused and a /24 accepted.
  if (target.Length() < nMinLength) {
    strErr = "will not ban " + target.ToString() + ": wider than /" + std::to_string(nMinLength);
    return kUsage;
  }
  // The configured time applies unless --for is given, which overwrites it. The ban count does not
  // lengthen a ban made by hand.
  long nSeconds = config.nBanTime;
  if (!command.strFor.empty() && !ParseBanDuration(command.strFor, nSeconds, strErr)) {
    strErr = "bad --for: " + strErr;
    return kUsage;
  }
  CIgnoreList ignore(config.vecIgnore);
  std::string strWhy;
  ignore.ReadOwnAddresses(strWhy);
  // Overlap counts in both directions: a prefix that holds an ignored address is refused just like
  // an address inside an ignored prefix.
  if (ignore.Overlaps(target, strWhy)) {
    strErr = target.ToString() + " is never banned: it holds or lies in " + strWhy;
    return kUsage;
  }
  if (!CBanStore::MakeStateDir(command.strStateDir, strWhy)) {
    strErr = "ban state: " + strWhy;
    return kFailed;
  }
  CBanStore store;
  if (!OpenState(command.strStateDir, store, strErr)) return kFailed;
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  stBanRecord previous;
  bool bFound = false;
  if (!store.ReadBan(target, previous, bFound)) {
    strErr = "ban state: " + store.LastError();
    return kFailed;
  }
  stBanRecord ban;
  ban.target = target;
  ban.tSince = tNow;
  ban.tUntil = tNow + nSeconds;
  // An earlier ban counts as history until nBanTimeMax seconds after its end. With an end at 1000
  // and a maximum of 500, a ban at 1499 raises the count from 2 to 3, while one at 1500 starts
  // again at 1.
  bool bHistory = bFound && previous.tUntil + config.nBanTimeMax > tNow;
  ban.nCount = bHistory ? previous.nCount + 1 : 1;
  ban.strReason = "banned by hand";
  ban.bDryRun = config.bDryRun;
  // The ban and its change entry share one transaction, so neither is kept without the other. The
  // chain stops at the first step that fails.
  if (!store.Begin() || !store.PutBan(ban) || !store.AddChange("ban", target, tNow) ||
      !store.Commit()) {
    store.Rollback();
    strErr = "ban state: " + store.LastError();
    return kFailed;
  }
  if (!ban.bDryRun && pFirewall != nullptr) {
    std::vector<stFirewallEntry> vecEntry = {stFirewallEntry{target, nSeconds}};
    // Adding the single entry is tried first. If it fails, the firewall is rebuilt from the state,
    // which already holds this ban, and the command fails only when that fails too.
    if (!pFirewall->Add(vecEntry, strWhy) && !SyncFirewall(store, pFirewall, tNow, strErr)) {
      return kFailed;
    }
  }
  strOut = "banned " + target.ToString() + " for " + FormatBanDuration(nSeconds) + " (ban " +
           std::to_string(ban.nCount) + ")" +
           (ban.bDryRun ? "; dry run: the firewall is left alone" : "") + "\n";
  return kDone;
}

int Unban(const stBanCommand& command, IBanFirewall* pFirewall, std::string& strOut,
          std::string& strErr) {
  stBanConfig config;
  CNetPrefix target;
  if (!ReadConfigAndTarget(command, config, target, strErr)) return kUsage;
  // Nothing stored means nothing to lift, so this counts as success and leaves the firewall alone.
  if (!StateExists(command.strStateDir)) {
    strOut = "no ban state in " + command.strStateDir + ": nothing to unban\n";
    return kDone;
  }
  CBanStore store;
  if (!OpenState(command.strStateDir, store, strErr)) return kFailed;
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  std::vector<stBanRecord> vecRemoved;
  if (!store.Begin() || !store.RemoveOverlapping(target, vecRemoved) ||
      !store.AddChange("unban", target, tNow) || !store.Commit()) {
    store.Rollback();
    strErr = "ban state: " + store.LastError();
    return kFailed;
  }
  // One target can overlap several stored bans, so the firewall is brought in line with what
  // remains rather than told to drop a single entry.
  if (!config.bDryRun && pFirewall != nullptr && !SyncFirewall(store, pFirewall, tNow, strErr)) {
    return kFailed;
  }
  std::string strLifted;
  for (const stBanRecord& ban : vecRemoved) {
    // Records that had already run out are removed as well, but only bans still in force are named
    // as lifted. If there were none, the message speaks of cleared counts.
    if (!ban.IsActive(tNow)) continue;
    strLifted += (strLifted.empty() ? "" : ", ") + ban.target.ToString();
  }
  strOut = strLifted.empty() ? target.ToString() + " was not banned; its counts are cleared\n"
                             : "unbanned " + strLifted + "\n";
  return kDone;
}

int Flush(const stBanCommand& command, IBanFirewall* pFirewall, std::string& strOut,
          std::string& strErr) {
  size_t nRunning = 0;
  if (StateExists(command.strStateDir)) {
    CBanStore store;
    if (!OpenState(command.strStateDir, store, strErr)) return kFailed;
    time_t tNow = vek::CTimeUtil::GetCurrentTime();
    std::vector<stBanRecord> vecBans;
    if (!store.ReadBans(vecBans)) {
      strErr = "ban state: " + store.LastError();
      return kFailed;
    }
    // Counted before RemoveAll, since the bans cannot be told afterwards. Expired ones are removed
    // too but left out of the number.
    for (const stBanRecord& ban : vecBans) nRunning += ban.IsActive(tNow) ? 1 : 0;
    // A flush has no target of its own, so the change entry carries a default prefix.
    if (!store.Begin() || !store.RemoveAll() || !store.AddChange("flush", CNetPrefix(), tNow) ||
        !store.Commit()) {
      store.Rollback();
      strErr = "ban state: " + store.LastError();
      return kFailed;
    }
  }
  std::string strWhy;
  // Runs even without any state, so a leftover table can still be removed. After a failure here
  // the command can be repeated; it then finds no bans to count and tries the table again.
  if (pFirewall != nullptr && !pFirewall->RemoveTable(strWhy)) {
    strErr = "the state is flushed, but the firewall is not: " + strWhy;
    return kFailed;
  }
  strOut = "removed " + std::to_string(nRunning) + " running ban" + (nRunning == 1 ? "" : "s") +
           " and the table inet crackhost\n";
  return kDone;
}

}  // namespace

int RunBanCommand(const stBanCommand& command, IBanFirewall* pFirewall, std::string& strOut,
                  std::string& strErr) {
  // Both texts start empty, and the handlers fill strOut only on success, so a failed command
  // leaves no output behind.
  strOut.clear();
  strErr.clear();
  if (command.strCommand == "status") return Status(command, strOut, strErr);
  if (command.strCommand == "ban") return Ban(command, pFirewall, strOut, strErr);
  if (command.strCommand == "unban") return Unban(command, pFirewall, strOut, strErr);
  if (command.strCommand == "flush") return Flush(command, pFirewall, strOut, strErr);
  strErr = "unknown ban command \"" + command.strCommand + "\"";
  return kUsage;
}
