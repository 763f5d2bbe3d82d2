#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "agent/LoginAttemptFeed.h"
#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "sinks/CrackHostSink.h"

namespace prometheus {
class Collectable;
class Counter;
class Gauge;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

// crackhost's Prometheus metrics, one of its sinks. Events come in as they
// happen (the module's messages and login attempts through the sink calls,
// the ban and hook figures from their owners); the detector's own figures
// (CDetectorStats) are read when a scrape collects. CMetricsServer serves
// them. Every label takes a
// value from a small fixed set, so the number of series stays bounded
// whatever the input: no address, user or host name is ever a label.
//
//   crackhost_attempts_total{result,user_kind}  result: failed, invalid_user,
//       success; user_kind: root, other, none (no user named)
//   crackhost_warnings_total{type}  the module's warn_type; at most
//       kMaxWarningTypes series, the module's four and "other" among them
//       from the start; further names and malformed ones count as "other"
//   crackhost_refused_connections_total{reason}  connections sshd refused
//       or penalised: penalty, max_startups, not_allowed, other
//   crackhost_lines_read_total{source}  file, journal
//   crackhost_lag_seconds  the host's clock minus the newest stamp read (0
//       before any); on a quiet host it grows with the quiet
//   crackhost_tracked_addresses, crackhost_tracked_connections
//   crackhost_bans_active, crackhost_hook_runs_total,
//   crackhost_hook_drops_total
//
// Every method may be called from any thread. OnLoginAttempt and the setters
// take no lock; OnMessage takes a short one of its own.
class CHostMetrics : public ICrackHostSink {
 public:
  // The most series of crackhost_warnings_total, "other" included.
  static constexpr size_t kMaxWarningTypes = 32;

  CHostMetrics();
  ~CHostMetrics() override;
  CHostMetrics(const CHostMetrics&) = delete;
  CHostMetrics& operator=(const CHostMetrics&) = delete;

  // Takes one message the module sent: a T_MSG_WARN counts once in
  // crackhost_warnings_total by its warn_type (a body without one, or whose
  // type is not a plain upper-case name, as "other"); other messages
  // count nowhere.
  void OnMessage(const std::string& strType, const std::string& strBody) override;

  bool WantsLoginAttempts() const override { return true; }
  // Takes one event of the attempt feed: an attempt counts its nAttempts
  // (at least 1) in crackhost_attempts_total, a refusal once in
  // crackhost_refused_connections_total.
  void OnLoginAttempt(const stLoginAttemptEvent& event) override;

  // The ban subsystem: how many bans are in force now.
  void SetBansActive(uint64_t nBans);
  // The warning hook: programs run, and warnings dropped without a run.
  void AddHookRuns(uint64_t nRuns);
  void AddHookDrops(uint64_t nDrops);

  // The text exposition of every metric now, as a scrape gets it.
  std::string ExpositionText() const;

  // What an exposer registers: it collects the detector's figures and the
  // event metrics. Valid while this object lives.
  std::weak_ptr<prometheus::Collectable> Collectable() const;

  // The label values for a user and for a refusal's reason text.
  static const char* UserKind(const std::string& strUser);
  static const char* RefusalReason(const std::string& strReason);

 private:
  class CCollector;

  enum Result { kFailed, kInvalidUser, kSuccess, kResults };
  enum UserKindIndex { kRoot, kOtherUser, kNoUser, kUserKinds };
  enum Reason { kPenalty, kMaxStartups, kNotAllowed, kOtherReason, kReasons };

  static int UserKindIndex(const std::string& strUser);
  static int ReasonIndex(const std::string& strReason);
  prometheus::Counter* WarningCounter(const std::string& strWarnType) EXCLUDES(m_lock);

  std::shared_ptr<prometheus::Registry> m_pRegistry;
  std::shared_ptr<CCollector> m_pCollector;
  // The series, made once in the constructor; the registry owns them.
  prometheus::Counter* m_arrAttempts[kResults][kUserKinds] = {};
  prometheus::Counter* m_arrRefused[kReasons] = {};
  prometheus::Counter* m_pHookRuns = nullptr;
  prometheus::Counter* m_pHookDrops = nullptr;
  prometheus::Gauge* m_pBansActive = nullptr;
  prometheus::Family<prometheus::Counter>* m_pWarnings = nullptr;

  vek::CMutexUtil m_lock;
  std::map<std::string, prometheus::Counter*> m_mapWarnings GUARDED_BY(m_lock);
};
