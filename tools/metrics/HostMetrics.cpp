/*
 * Turns warnings, login attempts and ban and hook figures into Prometheus series. Events update
 * counters and gauges kept in a registry; the constructor creates these series up front, and only
 * new warning types add more later, under m_lock. The collector joins the registry's series with
 * detector statistics read at that moment, and both ExpositionText and a registered exposer go
 * through it. Text from events is reduced to a fixed or checked label before it reaches a series.
 */
#include "metrics/HostMetrics.h"

#include <utility>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "agent/DetectorStats.h"
#include "vek/MutexLockUtil.h"
#include "vek/TimeUtil.h"
#include "MessageFields.h"

namespace {

const size_t kMaxWarningTypeLength = 40;

// These three arrays are indexed by the enums Result, UserKindIndex and Reason, so their order
// must match. The constructor's static_asserts check only the number of names, not the order.
const char* const kResultNames[] = {"failed", "invalid_user", "success"};
const char* const kUserKindNames[] = {"root", "other", "none"};
const char* const kReasonNames[] = {"penalty", "max_startups", "not_allowed", "other"};
// The module's warning types, whose series exist from the start (at 0), so
// that a rate over them is defined before the first warning.
const char* const kKnownWarningTypes[] = {"SSHCRACK",    "SSHINVALIDCRACK", "SSHCRACKOK",
                                          "SSHLOGIN",    "SSHCRACKNET",     "SSHSPRAY",
                                          "SSHCAMPAIGN", "SSHSLOWCRACK",    "SSHFLEET"};

// A warn_type as the module names its types: upper-case letters, digits and
// "_", starting with a letter.
bool IsWarningTypeName(const std::string& strType) {
  // The length limit keeps an odd message body from making an oversized label. Names refused here
  // are counted as "other" by WarningCounter.
  if (strType.empty() || strType.size() > kMaxWarningTypeLength) return false;
  if (strType[0] < 'A' || strType[0] > 'Z') return false;
  for (char c : strType) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Whether `strText` holds `pszPart` (lower-case letters), whatever the case
// of its letters: sshd writes "MaxStartups" and "past Maxstartups".
bool Contains(const std::string& strText, const char* pszPart) {
  std::string strLower = strText;
  for (char& c : strLower) {
    // Folds ASCII letters only, so the result does not depend on the locale. `pszPart` is not
    // folded and must already be lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strLower.find(pszPart) != std::string::npos;
}

prometheus::MetricFamily Family(const char* pszName, const char* pszHelp,
                                prometheus::MetricType eType) {
  prometheus::MetricFamily family;
  family.name = pszName;
  family.help = pszHelp;
  family.type = eType;
  return family;
}

prometheus::MetricFamily OneGauge(const char* pszName, const char* pszHelp, double dValue) {
  prometheus::MetricFamily family = Family(pszName, pszHelp, prometheus::MetricType::Gauge);
  // The metric gets no labels, so the family has exactly one series.
  family.metric.emplace_back();
  family.metric.back().gauge.value = dValue;
  return family;
}

}  // namespace

// What a scrape collects: the detector's figures, read now, then the event
// metrics of the registry.
class CHostMetrics::CCollector : public prometheus::Collectable {
 public:
  // Sharing the registry keeps it alive for a scrape that is still using the collector while the
  // CHostMetrics object goes away.
  explicit CCollector(std::shared_ptr<prometheus::Registry> pRegistry)
      : m_pRegistry(std::move(pRegistry)) {}

  std::vector<prometheus::MetricFamily> Collect() const override {
    // Read once, so that the figures below come from one snapshot.
    CDetectorStats::stSnapshot stats = GetDetectorStatsInstance()->Read();
    std::vector<prometheus::MetricFamily> vecFamilies;
    prometheus::MetricFamily lines =
        Family("crackhost_lines_read_total", "Lines (journal entries) read, by kind of source.",
               prometheus::MetricType::Counter);
    for (int i = 0; i < CDetectorStats::kSourceKinds; ++i) {
      prometheus::ClientMetric metric;
      metric.label.push_back(
          {"source", CDetectorStats::SourceKindName(static_cast<CDetectorStats::SourceKind>(i))});
      // The running total is kept by CDetectorStats, so it is copied as it stands rather than
      // added to a counter of the registry.
      metric.counter.value = static_cast<double>(stats.arrLinesRead[i]);
      lines.metric.push_back(metric);
    }
    vecFamilies.push_back(lines);

    double dLag = 0;
    // Both checks leave the lag at 0: no line read yet, or a newest stamp ahead of this host's
    // clock, which would otherwise give a negative lag. With the clock at 1000 and the newest
    // stamp at 940 the lag is 60.
    if (stats.tNewestEvent > 0) {
      time_t tNow = vek::CTimeUtil::GetCurrentTime();
      if (tNow > stats.tNewestEvent) dLag = static_cast<double>(tNow - stats.tNewestEvent);
    }
    vecFamilies.push_back(OneGauge("crackhost_lag_seconds",
                                   "Seconds from the newest line stamp read to now (0 before any "
                                   "line); grows on a quiet host too.",
                                   dLag));
    vecFamilies.push_back(OneGauge("crackhost_tracked_addresses",
                                   "Source addresses with counting state held.",
                                   static_cast<double>(stats.nTrackedAddresses)));
    vecFamilies.push_back(OneGauge("crackhost_tracked_connections",
                                   "Open sshd connections accounted.",
                                   static_cast<double>(stats.nTrackedConnections)));

    // The registry is collected here, so an exposer needs only this collector; registering the
    // registry as well would report its series twice.
    std::vector<prometheus::MetricFamily> vecEvents = m_pRegistry->Collect();
    vecFamilies.insert(vecFamilies.end(), vecEvents.begin(), vecEvents.end());
    return vecFamilies;
  }

 private:
  std::shared_ptr<prometheus::Registry> m_pRegistry;
};

CHostMetrics::CHostMetrics() : m_pRegistry(std::make_shared<prometheus::Registry>()) {
  // A value added to one of the enums without a name stops the build here, instead of reading past
  // the end of an array later.
  static_assert(sizeof(kResultNames) / sizeof(kResultNames[0]) == kResults, "a name per result");
  static_assert(sizeof(kUserKindNames) / sizeof(kUserKindNames[0]) == kUserKinds,
                "a name per kind of user");
  static_assert(sizeof(kReasonNames) / sizeof(kReasonNames[0]) == kReasons, "a name per reason");
  prometheus::Family<prometheus::Counter>& attempts =
      prometheus::BuildCounter()
          .Name("crackhost_attempts_total")
          .Help("Login attempts counted, by result and kind of user.")
          .Register(*m_pRegistry);
  // Creates all nine combinations at 0. OnLoginAttempt can then index the array without a lock or
  // a lookup, and the pointers stay good because the family in the registry owns the counters.
  for (int nResult = 0; nResult < kResults; ++nResult) {
    for (int nKind = 0; nKind < kUserKinds; ++nKind) {
      m_arrAttempts[nResult][nKind] =
          &attempts.Add({{"result", kResultNames[nResult]}, {"user_kind", kUserKindNames[nKind]}});
    }
  }
  m_pWarnings = &prometheus::BuildCounter()
                     .Name("crackhost_warnings_total")
                     .Help("Warnings the detector sent, by warning type.")
                     .Register(*m_pRegistry);
  // m_pWarnings must be set before this, since WarningCounter adds to that family.
  for (const char* pszType : kKnownWarningTypes) WarningCounter(pszType);
  // Has to exist before the limit is reached, because WarningCounter falls back on it. With the
  // nine known types it makes ten series, which leaves 22 of the 32 for types first seen later.
  WarningCounter("other");
  prometheus::Family<prometheus::Counter>& refused =
      prometheus::BuildCounter()
          .Name("crackhost_refused_connections_total")
          .Help("Connections sshd refused or penalised, by reason.")
          .Register(*m_pRegistry);
  // Refusals carry a reason but no kind of user, so one row is enough.
  for (int nReason = 0; nReason < kReasons; ++nReason) {
    m_arrRefused[nReason] = &refused.Add({{"reason", kReasonNames[nReason]}});
  }
  m_pBansActive = &prometheus::BuildGauge()
                       .Name("crackhost_bans_active")
                       .Help("Bans in force.")
                       .Register(*m_pRegistry)
                       .Add({});
  m_pHookRuns = &prometheus::BuildCounter()
                     .Name("crackhost_hook_runs_total")
                     .Help("Runs of the warning hook started.")
                     .Register(*m_pRegistry)
                     .Add({});
  m_pHookDrops = &prometheus::BuildCounter()
                      .Name("crackhost_hook_drops_total")
                      .Help("Warnings the hook dropped without a run.")
                      .Register(*m_pRegistry)
                      .Add({});
  m_pCollector = std::make_shared<CCollector>(m_pRegistry);
}

CHostMetrics::~CHostMetrics() = default;

int CHostMetrics::UserKindIndex(const std::string& strUser) {
  // An attempt that names no user is kept apart from one by an ordinary user. The comparison with
  // "root" is exact, so "Root" counts as "other".
  if (strUser.empty()) return kNoUser;
  return strUser == "root" ? kRoot : kOtherUser;
}

int CHostMetrics::ReasonIndex(const std::string& strReason) {
  // A reason that already is a label maps to itself. The searches below would miss some of these:
  // "max_startups" does not contain "maxstartups", and "not_allowed" has no blank.
  for (int nReason = 0; nReason < kReasons; ++nReason) {
    if (strReason == kReasonNames[nReason]) return nReason;
  }
  // sshd's own words: "penalty: failed authentication", "PerSourcePenalties"
  // (drops not logged one by one), "past Maxstartups", "MaxStartups", "User x
  // from y not allowed because listed in DenyUsers".
  if (Contains(strReason, "penalt")) return kPenalty;
  // The searches run in order and the first match wins, so a text that speaks of both a penalty
  // and MaxStartups counts as a penalty.
  if (Contains(strReason, "maxstartups")) return kMaxStartups;
  if (Contains(strReason, "not allowed")) return kNotAllowed;
  return kOtherReason;
}

const char* CHostMetrics::UserKind(const std::string& strUser) {
  return kUserKindNames[UserKindIndex(strUser)];
}

const char* CHostMetrics::RefusalReason(const std::string& strReason) {
  return kReasonNames[ReasonIndex(strReason)];
}

void CHostMetrics::OnMessage(const std::string& strType, const std::string& strBody) {
  // The sink is handed other message types too; they leave here before the body is parsed.
  if (strType != "T_MSG_WARN") return;
  CMessageFields fields;
  // A body that cannot be parsed gives an empty type, which WarningCounter counts as "other", so
  // the warning is not lost from the total.
  std::string strWarnType = fields.Parse(strBody) ? fields.Get("warn_type") : "";
  WarningCounter(strWarnType)->Increment();
}

// Finds or creates the series for a warning type and does not return null. The lock is held from
// the lookup to the insertion, so two threads with the same new type cannot both add it. The
// caller increments after the lock is released, which works because the counter itself is atomic
// and stays with its family.
prometheus::Counter* CHostMetrics::WarningCounter(const std::string& strWarnType) {
  std::string strLabel = IsWarningTypeName(strWarnType) ? strWarnType : "other";
  vek::CMutexLockUtil guard(&m_lock);
  auto it = m_mapWarnings.find(strLabel);
  if (it != m_mapWarnings.end()) return it->second;
  // The constructor made "other": it is in the map.
  if (m_mapWarnings.size() >= kMaxWarningTypes) return m_mapWarnings["other"];
  // Reached only for a new label below the limit. Once 32 labels exist, a further type is counted
  // under "other" and gets no entry of its own, so the map stops growing.
  prometheus::Counter* pCounter = &m_pWarnings->Add({{"type", strLabel}});
  m_mapWarnings[strLabel] = pCounter;
  return pCounter;
}

void CHostMetrics::OnLoginAttempt(const stLoginAttemptEvent& event) {
  int nKind = UserKindIndex(event.strUser);
  // An event without a positive count still stands for one attempt.
  double dAttempts = event.nAttempts > 0 ? static_cast<double>(event.nAttempts) : 1.0;
  switch (event.eKind) {
    case stLoginAttemptEvent::kFailed:
      m_arrAttempts[kFailed][nKind]->Increment(dAttempts);
      break;
    case stLoginAttemptEvent::kInvalidUser:
      m_arrAttempts[kInvalidUser][nKind]->Increment(dAttempts);
      break;
    case stLoginAttemptEvent::kSuccess:
      m_arrAttempts[kSuccess][nKind]->Increment();
      break;
    case stLoginAttemptEvent::kRefused:
      // A count of drops that sshd did not log one by one stands for them all.
      m_arrRefused[ReasonIndex(event.strReason)]->Increment(dAttempts);
      break;
  }
}

// Replaces the gauge's value, so the caller passes the number in force now, not a change.
void CHostMetrics::SetBansActive(uint64_t nBans) { m_pBansActive->Set(static_cast<double>(nBans)); }

// Adds to the counter, unlike SetBansActive: the caller passes the runs since its last call.
// Passing a running total, say 5 and then 7, would show 12.
void CHostMetrics::AddHookRuns(uint64_t nRuns) {
  m_pHookRuns->Increment(static_cast<double>(nRuns));
}

// Takes an increment too, as AddHookRuns does.
void CHostMetrics::AddHookDrops(uint64_t nDrops) {
  m_pHookDrops->Increment(static_cast<double>(nDrops));
}

std::string CHostMetrics::ExpositionText() const {
  // Uses the same collector as a scrape, so the detector's figures are read afresh on each call.
  return prometheus::TextSerializer().Serialize(m_pCollector->Collect());
}

// Handing out a weak pointer leaves ownership here: an exposer that outlives this object finds the
// pointer expired rather than dangling.
std::weak_ptr<prometheus::Collectable> CHostMetrics::Collectable() const { return m_pCollector; }
