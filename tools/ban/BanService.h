#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/LoginAttemptFeed.h"
#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "vek/ThreadUtil.h"
#include "ban/BanConfig.h"
#include "ban/BanPolicy.h"
#include "ban/BanStore.h"
#include "ban/StateDirLock.h"

class IBanFirewall;

// The bans of `crackhost run --ban`: takes the login attempts the module
// counts, decides on its own thread with CBanPolicy, keeps the state in
// CBanStore and puts bans into the firewall.
//
// At Start the state's bans, the attempts within findtime and the
// known-good pairs come back, and the firewall's table is made anew with
// the bans still running, for their remaining time. Each queued attempt is
// decided as soon as the thread wakes for it (well within a second): a new
// ban is stored first, then added to the firewall. Once a second the
// thread looks whether a command changed the state (crackhost ban, unban,
// flush) and follows: its policy learns the change and the firewall is
// made anew from the bans. Once a minute it prunes the state and reads this
// host's addresses again. A damaged database is moved aside and the state
// written anew from memory. In dry run there is no firewall: decisions are
// logged and stored, marked as such.
//
// Start, Stop and the destructor on one thread; OnAttempt from any thread.
class CBanService : public vek::CThreadUtil {
 public:
  struct stSettings {
    stBanConfig config;
    std::string strStateDir;
    // Where bans take effect; must outlive the service. Null in dry run.
    IBanFirewall* pFirewall = nullptr;
    std::string strSource;                         // what crackhost follows, for status
    size_t nMaxRows = CBanStore::kDefaultMaxRows;  // per table, and targets held
    // Told how many bans are in force (running, not in dry run): at Start,
    // then from the thread when that may have changed (at most once a
    // second) and once a minute. May be empty.
    std::function<void(uint64_t nBans)> activeBansListener;
  };

  CBanService() = default;
  ~CBanService() override;
  CBanService(const CBanService&) = delete;
  CBanService& operator=(const CBanService&) = delete;

  // Takes the state directory's lock, opens the state, restores the policy
  // and the firewall and starts the thread. False with `strError` set, and
  // nothing left running, when the state cannot be opened, another daemon
  // holds it or the firewall refuses the table. `nRestored` is set to the
  // number of running bans put back.
  bool Start(const stSettings& settings, size_t& nRestored, std::string& strError);

  // Queues one event for the thread. Cheap; any thread. Events beyond
  // kMaxQueued while the thread is behind are dropped and counted in a log
  // line.
  void OnAttempt(const stLoginAttemptEvent& event) EXCLUDES(m_lockQueue);

  // Decides what is queued, stores it, marks the daemon stopped in the
  // state, stops the thread and lets the state go. The firewall's table
  // stays. Nothing once stopped or when never started.
  void Stop() EXCLUDES(m_lockQueue);

  static const size_t kMaxQueued = 100000;

 private:
  void run() override;
  // The thread's steps, each with the wall time `tNow`.
  void Decide(const std::vector<stLoginAttemptEvent>& vecEvents, time_t tNow);
  void FollowChanges(time_t tNow);
  void Maintain(time_t tNow);
  // Makes the firewall's table anew from the policy's bans.
  void ReplaceFirewall(time_t tNow);
  // After a failed write: a damaged database is moved aside and the
  // state written anew; anything else is logged.
  void HandleStoreFailure(const char* pszWhat);
  bool WriteAll();
  void Restore(time_t tNow, size_t& nRestored);
  // Tells the listener how many bans are in force at `tNow`.
  void TellActiveBans(time_t tNow);

  stSettings m_settings;
  CStateDirLock m_lock;
  std::unique_ptr<CBanStore> m_pStore;  // made at Start, with the row limit
  CBanPolicy m_policy{stBanConfig()};
  bool m_bStarted = false;
  time_t m_tStarted = 0;
  // Thread only, after Start:
  long m_nLastChangeId = 0;
  time_t m_tRecheck = 0;  // when the firewall must be planned again (0: never)
  long m_nLastPollMs = 0;
  long m_nLastMaintainMs = 0;
  bool m_bBansChanged = false;  // the listener is due at the next poll

  vek::CMutexUtil m_lockQueue;
  std::vector<stLoginAttemptEvent> m_vecQueue GUARDED_BY(m_lockQueue);
  bool m_bStop GUARDED_BY(m_lockQueue) = false;
  size_t m_nDropped GUARDED_BY(m_lockQueue) = 0;
};
