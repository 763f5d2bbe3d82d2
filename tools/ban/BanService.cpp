#include "ban/BanService.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "vek/ClockControl.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/TimeUtil.h"
#include "vek/ToolUtil.h"
#include "ban/BanDuration.h"
#include "ban/BanFirewall.h"

namespace {

const char* const kLogFile = "ban/BanService";
const long kPollMs = 1000;
const long kMaintainMs = 60000;

vek::CLogMessage* Log() { return vek::CLogMessage::GetInstance(); }

}  // namespace

CBanService::~CBanService() { Stop(); }

bool CBanService::Start(const stSettings& settings, size_t& nRestored, std::string& strError) {
  nRestored = 0;
  if (m_bStarted) {
    strError = "the bans are started already";
    return false;
  }
  m_settings = settings;
  m_policy = CBanPolicy(settings.config);
  m_pStore.reset(new CBanStore(settings.nMaxRows));
  std::string strWhy;
  if (!CBanStore::MakeStateDir(settings.strStateDir, strWhy)) {
    strError = "ban state: " + strWhy;
    return false;
  }
  if (!m_lock.Acquire(settings.strStateDir, strError)) return false;
  if (!m_pStore->Open(settings.strStateDir, true, strWhy)) {
    strError = "ban state: " + strWhy;
    m_lock.Release();
    return false;
  }
  if (!m_policy.Ignore().ReadOwnAddresses(strWhy)) {
    Log()->log(vek::VEK_LOG_WARN, kLogFile, __LINE__, "%s", strWhy.c_str());
  }
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  m_tStarted = tNow;
  Restore(tNow, nRestored);
  if (m_settings.pFirewall != nullptr) {
    time_t tRecheck = 0;
    std::vector<stFirewallEntry> vecEntries = PlanFirewallEntries(m_policy.Bans(), tNow, tRecheck);
    if (!m_settings.pFirewall->Replace(vecEntries, strWhy)) {
      strError = "cannot make the firewall's table inet crackhost: " + strWhy;
      m_pStore->Close();
      m_lock.Release();
      return false;
    }
    m_tRecheck = tRecheck;
  }
  bool bChanged = false;
  m_pStore->HasForeignCommits(bChanged);
  m_pStore->LastChangeId(m_nLastChangeId);
  m_pStore->Begin();
  bool bMeta = m_pStore->SetMeta("pid", std::to_string(getpid())) &&
               m_pStore->SetMeta("started", std::to_string(m_tStarted)) &&
               m_pStore->SetMeta("source", settings.strSource) &&
               m_pStore->SetMeta("dry_run", settings.config.bDryRun ? "1" : "0") &&
               m_pStore->Commit();
  if (!bMeta) {
    m_pStore->Rollback();
    HandleStoreFailure("cannot note the daemon in the state");
  }
  TellActiveBans(tNow);
  m_nLastPollMs = vek::CClockControl::NowMs();
  m_nLastMaintainMs = m_nLastPollMs;
  {
    vek::CMutexLockUtil guard(&m_lockQueue);
    m_bStop = false;
  }
  if (!startThread()) {
    strError = "cannot start the ban thread";
    m_pStore->Close();
    m_lock.Release();
    return false;
  }
  m_bStarted = true;
  return true;
}

void CBanService::Restore(time_t tNow, size_t& nRestored) {
  nRestored = 0;
  std::vector<stBanRecord> vecBans;
  if (!m_pStore->ReadBans(vecBans)) HandleStoreFailure("cannot read the bans");
  for (const stBanRecord& ban : vecBans) {
    m_policy.RestoreBan(ban);
    if (ban.IsActive(tNow) && !ban.bDryRun) ++nRestored;
  }
  std::vector<std::pair<CNetPrefix, stCountedAttempt>> vecAttempts;
  if (!m_pStore->ReadAttempts(tNow - m_settings.config.nFindTime, vecAttempts)) {
    HandleStoreFailure("cannot read the attempts");
  }
  for (const auto& entry : vecAttempts) m_policy.RestoreAttempt(entry.first, entry.second);
  std::vector<stKnownLogin> vecLogins;
  if (!m_pStore->ReadLogins(tNow - kKnownGoodSeconds, vecLogins)) {
    HandleStoreFailure("cannot read the logins");
  }
  for (const stKnownLogin& login : vecLogins) {
    m_policy.RestoreLogin(login.address, login.strUser, login.tAt);
  }
  std::vector<stBanRecord> vecRebased =
      m_policy.Prune(tNow, m_settings.nMaxRows, m_settings.nMaxRows);
  for (const stBanRecord& ban : vecRebased) m_pStore->PutBan(ban);
}

void CBanService::OnAttempt(const stLoginAttemptEvent& event) {
  {
    vek::CMutexLockUtil guard(&m_lockQueue);
    if (m_vecQueue.size() >= kMaxQueued) {
      ++m_nDropped;
      return;
    }
    m_vecQueue.push_back(event);
  }
  WakeThread();
}

void CBanService::Stop() {
  if (!m_bStarted) return;
  {
    vek::CMutexLockUtil guard(&m_lockQueue);
    m_bStop = true;
  }
  waitForThreadFinish();
  m_pStore->Begin();
  if (!(m_pStore->SetMeta("pid", "") &&
        m_pStore->SetMeta("stopped", std::to_string(vek::CTimeUtil::GetCurrentTime())) &&
        m_pStore->Commit())) {
    m_pStore->Rollback();
  }
  m_pStore->Close();
  m_lock.Release();
  m_bStarted = false;
}

void CBanService::run() {
  SetThreadName("crackhost-ban");
  for (;;) {
    std::vector<stLoginAttemptEvent> vecEvents;
    bool bStop = false;
    size_t nDropped = 0;
    {
      vek::CMutexLockUtil guard(&m_lockQueue);
      vecEvents.swap(m_vecQueue);
      bStop = m_bStop;
      std::swap(nDropped, m_nDropped);
    }
    if (nDropped > 0) {
      Log()->log(vek::VEK_LOG_ERROR, kLogFile, __LINE__,
                 "crackhost: %zu login attempts not decided: the bans fell behind", nDropped);
    }
    time_t tNow = vek::CTimeUtil::GetCurrentTime();
    if (!vecEvents.empty()) Decide(vecEvents, tNow);
    long nNowMs = vek::CClockControl::NowMs();
    if (nNowMs - m_nLastPollMs >= kPollMs) {
      m_nLastPollMs = nNowMs;
      FollowChanges(tNow);
      if (m_tRecheck != 0 && tNow >= m_tRecheck) ReplaceFirewall(tNow);
      if (m_bBansChanged) TellActiveBans(tNow);
    }
    if (nNowMs - m_nLastMaintainMs >= kMaintainMs) {
      m_nLastMaintainMs = nNowMs;
      Maintain(tNow);
      TellActiveBans(tNow);
    }
    if (bStop) {
      vek::CMutexLockUtil guard(&m_lockQueue);
      if (m_vecQueue.empty()) break;
      continue;
    }
    vek::CToolUtil::msleep(std::max(1L, m_nLastPollMs + kPollMs - vek::CClockControl::NowMs()));
  }
}

void CBanService::Decide(const std::vector<stLoginAttemptEvent>& vecEvents, time_t tNow) {
  std::vector<stFirewallEntry> vecNew;
  bool bOk = m_pStore->Begin();
  for (const stLoginAttemptEvent& event : vecEvents) {
    stAttemptOutcome outcome = m_policy.OnAttempt(event, tNow);
    switch (outcome.eVerdict) {
      case stAttemptOutcome::kNotCounted:
      case stAttemptOutcome::kIgnored:
        break;
      case stAttemptOutcome::kLogin:
        bOk = bOk && m_pStore->PutLogin(outcome.address, event.strUser, tNow);
        break;
      case stAttemptOutcome::kCounted:
        bOk = bOk && m_pStore->AddAttempt(outcome.target, outcome.attempt) &&
              m_pStore->NoteOffender(outcome.address, outcome.attempt.nAttempts, tNow);
        break;
      case stAttemptOutcome::kWhileBanned:
        bOk = bOk && m_pStore->NoteOffender(outcome.address, outcome.attempt.nAttempts, tNow);
        break;
      case stAttemptOutcome::kBanned: {
        const stBanRecord& ban = outcome.ban;
        bOk = bOk && m_pStore->PutBan(ban) && m_pStore->ClearAttempts(ban.target) &&
              m_pStore->NoteOffender(outcome.address, outcome.attempt.nAttempts, tNow);
        std::string strTarget = ban.target.ToString();
        std::string strFor = FormatBanDuration(ban.tUntil - ban.tSince);
        Log()->log(vek::VEK_LOG_WARN, kLogFile, __LINE__, "crackhost: %sban %s for %s (ban %d: %s)",
                   ban.bDryRun ? "dry run, no firewall touched: would " : "", strTarget.c_str(),
                   strFor.c_str(), ban.nCount, ban.strReason.c_str());
        if (m_settings.pFirewall != nullptr && !ban.bDryRun) {
          vecNew.push_back(stFirewallEntry{ban.target, ban.Remaining(tNow)});
        }
        m_bBansChanged = true;
        break;
      }
    }
  }
  // Stored before the firewall hears of it: a ban that a kill cuts short
  // comes back at the next start.
  if (bOk) bOk = m_pStore->Commit();
  if (!bOk) {
    m_pStore->Rollback();
    HandleStoreFailure("cannot store the attempts");
  }
  if (vecNew.empty()) return;
  std::string strWhy;
  if (!m_settings.pFirewall->Add(vecNew, strWhy)) {
    // The table is gone (a flush, an emptied ruleset) or an entry overlaps
    // one there: the whole is made anew.
    Log()->log(vek::VEK_LOG_INFO, kLogFile, __LINE__, "crackhost: %s; making the table anew",
               strWhy.c_str());
    ReplaceFirewall(tNow);
  }
}

void CBanService::FollowChanges(time_t tNow) {
  bool bChanged = false;
  if (!m_pStore->HasForeignCommits(bChanged)) {
    HandleStoreFailure("cannot look for changes");
    return;
  }
  if (!bChanged) return;
  std::vector<stStateChange> vecChanges;
  if (!m_pStore->ReadChanges(m_nLastChangeId, vecChanges)) {
    HandleStoreFailure("cannot read the changes");
    return;
  }
  if (vecChanges.empty()) return;
  m_bBansChanged = true;
  for (const stStateChange& change : vecChanges) {
    m_nLastChangeId = change.nId;
    if (change.strOp == "flush") {
      m_policy.ForgetAll();
    } else if (change.strOp == "unban") {
      m_policy.Forget(change.target);
    } else if (change.strOp == "ban") {
      stBanRecord ban;
      bool bFound = false;
      if (m_pStore->ReadBan(change.target, ban, bFound) && bFound) m_policy.RestoreBan(ban);
    }
    Log()->log(vek::VEK_LOG_INFO, kLogFile, __LINE__, "crackhost: followed crackhost %s %s",
               change.strOp.c_str(), change.target.ToString().c_str());
  }
  // After a flush the table stays away until the next ban needs it.
  if (m_settings.pFirewall != nullptr && vecChanges.back().strOp != "flush") {
    ReplaceFirewall(tNow);
  }
}

void CBanService::Maintain(time_t tNow) {
  std::vector<stBanRecord> vecRebased =
      m_policy.Prune(tNow, m_settings.nMaxRows, m_settings.nMaxRows);
  bool bOk = m_pStore->Begin();
  for (const stBanRecord& ban : vecRebased) bOk = bOk && m_pStore->PutBan(ban);
  bOk = bOk && m_pStore->Prune(tNow, m_settings.config.nFindTime, m_settings.config.nBanTimeMax) &&
        m_pStore->Commit();
  if (!bOk) {
    m_pStore->Rollback();
    HandleStoreFailure("cannot prune the state");
  }
  std::string strWhy;
  if (!m_policy.Ignore().ReadOwnAddresses(strWhy)) {
    Log()->log(vek::VEK_LOG_WARN, kLogFile, __LINE__, "%s", strWhy.c_str());
  }
}

void CBanService::TellActiveBans(time_t tNow) {
  m_bBansChanged = false;
  if (!m_settings.activeBansListener) return;
  uint64_t nActive = 0;
  for (const stBanRecord& ban : m_policy.Bans()) {
    if (ban.IsActive(tNow) && !ban.bDryRun) ++nActive;
  }
  m_settings.activeBansListener(nActive);
}

void CBanService::ReplaceFirewall(time_t tNow) {
  if (m_settings.pFirewall == nullptr) return;
  time_t tRecheck = 0;
  std::vector<stFirewallEntry> vecEntries = PlanFirewallEntries(m_policy.Bans(), tNow, tRecheck);
  std::string strWhy;
  if (!m_settings.pFirewall->Replace(vecEntries, strWhy)) {
    Log()->log(vek::VEK_LOG_ERROR, kLogFile, __LINE__,
               "crackhost: cannot put %zu bans into the firewall: %s", vecEntries.size(),
               strWhy.c_str());
    return;
  }
  m_tRecheck = tRecheck;
}

void CBanService::HandleStoreFailure(const char* pszWhat) {
  if (!m_pStore->IsCorrupt()) {
    Log()->log(vek::VEK_LOG_ERROR, kLogFile, __LINE__, "crackhost: ban state: %s: %s", pszWhat,
               m_pStore->LastError().c_str());
    return;
  }
  std::string strWhy;
  if (!m_pStore->Recover(strWhy)) {
    Log()->log(vek::VEK_LOG_ERROR, kLogFile, __LINE__, "crackhost: ban state: %s", strWhy.c_str());
    return;
  }
  m_nLastChangeId = 0;
  if (!WriteAll()) {
    Log()->log(vek::VEK_LOG_ERROR, kLogFile, __LINE__,
               "crackhost: ban state: cannot write the state anew: %s",
               m_pStore->LastError().c_str());
  }
}

bool CBanService::WriteAll() {
  std::vector<stBanRecord> vecBans;
  std::vector<std::pair<CNetPrefix, stCountedAttempt>> vecAttempts;
  std::vector<stKnownLogin> vecLogins;
  m_policy.Export(vecBans, vecAttempts, vecLogins);
  bool bOk = m_pStore->Begin();
  for (const stBanRecord& ban : vecBans) bOk = bOk && m_pStore->PutBan(ban);
  for (const auto& entry : vecAttempts)
    bOk = bOk && m_pStore->AddAttempt(entry.first, entry.second);
  for (const stKnownLogin& login : vecLogins) {
    bOk = bOk && m_pStore->PutLogin(login.address, login.strUser, login.tAt);
  }
  bOk = bOk && m_pStore->SetMeta("pid", std::to_string(getpid())) &&
        m_pStore->SetMeta("started", std::to_string(m_tStarted)) &&
        m_pStore->SetMeta("source", m_settings.strSource) &&
        m_pStore->SetMeta("dry_run", m_settings.config.bDryRun ? "1" : "0") && m_pStore->Commit();
  if (!bOk) m_pStore->Rollback();
  bool bChanged = false;
  m_pStore->HasForeignCommits(bChanged);
  return bOk;
}
