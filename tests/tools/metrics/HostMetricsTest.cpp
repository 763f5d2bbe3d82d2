/*
 * Checks the counters and gauges that CHostMetrics renders as exposition text. A test feeds a
 * fresh CHostMetrics with events, messages or figures, renders the text, and parses it back with
 * MetricSamples into a map from series to value. The expected maps hold whole series names with
 * their labels, so a wrong label fails just as a wrong value does. The detector's own figures come
 * from a process-wide statistics object, which the last test resets at its start and end, under a
 * manual clock.
 */
#include "metrics/HostMetrics.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/DetectorStats.h"
#include "support/ManualClockScope.h"
#include "tools/metrics/MetricsText.h"

namespace {

const time_t kNow = 1741168862;  // 2025-03-05 10:01:02 UTC

// The address is the same for every event, so a test can search the exposition for it and prove
// that it did not leak into a label. nAttempts is passed on as given, 0 included.
stLoginAttemptEvent Event(stLoginAttemptEvent::Kind eKind, const std::string& strUser,
                          long nAttempts = 1, const std::string& strReason = "") {
  stLoginAttemptEvent event;
  event.eKind = eKind;
  event.strAddress = "192.0.2.7";
  event.strUser = strUser;
  event.nAttempts = nAttempts;
  event.strReason = strReason;
  return event;
}

// strType is pasted into the JSON without escaping, so the caller has to supply text that is
// already escaped. The literal "x\\\"}" arrives as x\"} and decodes to x"}, which keeps the
// document valid while the type itself is odd.
std::string Warning(const std::string& strType) {
  return "{\"warn_type\":\"" + strType + "\",\"warn_count\":1,\"warn_ip\":\"192.0.2.7\"}";
}

// The series of one metric whose value is not 0.
std::map<std::string, double> NonZero(const CHostMetrics& metrics, const std::string& strName) {
  std::map<std::string, double> mapFound;
  for (const auto& sample : MetricSamples(metrics.ExpositionText())) {
    // The brace is part of the compared prefix, so a longer metric name that merely begins with
    // strName does not match. A series without labels is not found here.
    if (sample.first.compare(0, strName.size() + 1, strName + "{") == 0 && sample.second != 0) {
      mapFound[sample.first] = sample.second;
    }
  }
  return mapFound;
}

// Unlike NonZero, this counts series that stand at 0 and also accepts the bare name of a metric
// without labels.
size_t SeriesOf(const CHostMetrics& metrics, const std::string& strName) {
  size_t nSeries = 0;
  for (const auto& sample : MetricSamples(metrics.ExpositionText())) {
    if (sample.first == strName ||
        sample.first.compare(0, strName.size() + 1, strName + "{") == 0) {
      ++nSeries;
    }
  }
  return nSeries;
}

TEST(HostMetricsTest, CountsAttemptsByResultAndKindOfUser) {
  // Nine series are three results (failed, invalid_user, success) times three kinds of user (root,
  // other, none).
  CHostMetrics metrics;
  // Every series exists from the start.
  EXPECT_EQ(9u, SeriesOf(metrics, "crackhost_attempts_total"));
  EXPECT_TRUE(NonZero(metrics, "crackhost_attempts_total").empty());
  // For failed logins the attempts add up by kind of user: root gets 1 + 3 = 4, alice falls under
  // "other" with 2, and the empty name under "none" with 1, although its event says 0 attempts.
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kFailed, "root"));
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kFailed, "root", 3));  // a repeated summary
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kFailed, "alice", 2));
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kFailed, "", 0));  // counts as one
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kInvalidUser, "oracle"));
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kInvalidUser, "root"));
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kSuccess, "alice", 5));  // one login
  // A refusal must leave this metric alone: the map below has no entry for it, and comparing whole
  // maps would show any extra series that is not 0.
  metrics.OnLoginAttempt(
      Event(stLoginAttemptEvent::kRefused, "", 1, "penalty: failed authentication"));
  const std::map<std::string, double> want = {
      {"crackhost_attempts_total{result=\"failed\",user_kind=\"root\"}", 4},
      {"crackhost_attempts_total{result=\"failed\",user_kind=\"other\"}", 2},
      {"crackhost_attempts_total{result=\"failed\",user_kind=\"none\"}", 1},
      {"crackhost_attempts_total{result=\"invalid_user\",user_kind=\"other\"}", 1},
      {"crackhost_attempts_total{result=\"invalid_user\",user_kind=\"root\"}", 1},
      {"crackhost_attempts_total{result=\"success\",user_kind=\"other\"}", 1},
  };
  EXPECT_EQ(want, NonZero(metrics, "crackhost_attempts_total"));
  // No address or user becomes a label.
  EXPECT_EQ(std::string::npos, metrics.ExpositionText().find("192.0.2.7"));
  EXPECT_EQ(std::string::npos, metrics.ExpositionText().find("alice"));
}

TEST(HostMetricsTest, CountsRefusalsByABoundedSetOfReasons) {
  struct stCase {
    const char* pszReason;  // as sshd said it, or as the module named it
    const char* pszLabel;
  };
  const stCase cases[] = {
      {"penalty: failed authentication", "penalty"},
      {"drop connection #0 from [192.0.2.7]:4242 on [192.0.2.1]:22 penalty: exceeded "
       "LoginGraceTime",
       "penalty"},
      {"drop connection #3 from [192.0.2.7]:4242 on [192.0.2.1]:22 past MaxStartups",
       "max_startups"},
      {"past Maxstartups", "max_startups"},
      {"MaxStartups", "max_startups"},
      {"PerSourcePenalties", "penalty"},
      {"User root from 192.0.2.7 not allowed because listed in DenyUsers", "not_allowed"},
      {"max_startups", "max_startups"},
      {"", "other"},
      {"something sshd will say one day", "other"},
  };
  CHostMetrics metrics;
  std::map<std::string, double> want;
  // Several texts share a label, so the expected counts grow along with the loop: 3 for penalty, 4
  // for max_startups, 1 for not_allowed and 2 for other, which makes the 10 cases.
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszReason);
    EXPECT_STREQ(c.pszLabel, CHostMetrics::RefusalReason(c.pszReason));
    metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kRefused, "", 1, c.pszReason));
    ++want["crackhost_refused_connections_total{reason=\"" + std::string(c.pszLabel) + "\"}"];
  }
  EXPECT_EQ(want, NonZero(metrics, "crackhost_refused_connections_total"));
  // A refused connection is counted by its reason alone and does not appear among the login
  // attempts.
  EXPECT_TRUE(NonZero(metrics, "crackhost_attempts_total").empty());

  // sshd's count of the drops it did not log one by one counts them all.
  metrics.OnLoginAttempt(Event(stLoginAttemptEvent::kRefused, "", 25, "PerSourcePenalties"));
  // The event's nAttempts is added in full here, so penalty goes from 3 to 28. A success differs:
  // there, 5 attempts still count as one login.
  want["crackhost_refused_connections_total{reason=\"penalty\"}"] += 25;
  EXPECT_EQ(want, NonZero(metrics, "crackhost_refused_connections_total"));
}

TEST(HostMetricsTest, CountsWarningsByTypeWithABoundedSetOfNames) {
  CHostMetrics metrics;
  // The module's types, its campaign checks' and "other", at 0.
  EXPECT_EQ(10u, SeriesOf(metrics, "crackhost_warnings_total"));
  metrics.OnMessage("T_MSG_WARN", Warning("SSHCRACK"));
  metrics.OnMessage("T_MSG_WARN", Warning("SSHCRACK"));
  metrics.OnMessage("T_MSG_WARN", Warning("SSHLOGIN"));
  metrics.OnMessage("T_MSG_WARN", Warning("SSHSPRAY"));        // a campaign check's
  metrics.OnMessage("T_MSG_WARN", Warning("SSHNEWTYPE"));      // a type added later
  metrics.OnMessage("T_MSG_LOGIN_INFO", Warning("SSHCRACK"));  // not a warning
  metrics.OnMessage("T_MSG_WARN", "not json");
  metrics.OnMessage("T_MSG_WARN", "{\"warn_count\":1}");
  metrics.OnMessage("T_MSG_WARN", Warning("x\\\"}"));  // text that is no type name
  metrics.OnMessage("T_MSG_WARN", Warning("sshcrack"));
  // The 4 under "other" are the text that is not JSON, the object without warn_type, the type x"}
  // and the lower-case sshcrack. SSHNEWTYPE is unknown but well formed, so it gets a series of its
  // own. The T_MSG_LOGIN_INFO message adds nothing, which leaves SSHCRACK at 2.
  const std::map<std::string, double> want = {
      {"crackhost_warnings_total{type=\"SSHCRACK\"}", 2},
      {"crackhost_warnings_total{type=\"SSHLOGIN\"}", 1},
      {"crackhost_warnings_total{type=\"SSHSPRAY\"}", 1},
      {"crackhost_warnings_total{type=\"SSHNEWTYPE\"}", 1},
      {"crackhost_warnings_total{type=\"other\"}", 4},
  };
  EXPECT_EQ(want, NonZero(metrics, "crackhost_warnings_total"));

  // A flood of names the module never sends: the series stop growing.
  for (int i = 0; i < 1000; ++i) {
    metrics.OnMessage("T_MSG_WARN", Warning("TYPE" + std::to_string(i)));
  }
  // The limit includes "other" and the types that were there from the start, not just the names
  // that arrived later.
  EXPECT_EQ(CHostMetrics::kMaxWarningTypes, SeriesOf(metrics, "crackhost_warnings_total"));
  std::map<std::string, double> found = NonZero(metrics, "crackhost_warnings_total");
  // Capping the series must not lose warnings: names past the limit still have to be counted
  // somewhere. The 9 are the earlier warnings, 2 + 1 + 1 + 1 + 4.
  double dTotal = 0;
  for (const auto& sample : found) dTotal += sample.second;
  EXPECT_EQ(1000 + 9, dTotal);
}

// The detector's figures are read when a scrape collects; the lag is taken
// on the host's clock.
TEST(HostMetricsTest, ReadsTheDetectorFiguresAtEachScrape) {
  CManualClockScope clock(kNow);
  CDetectorStats* pStats = GetDetectorStatsInstance();
  // The statistics outlive a single test, so whatever another test left there would spoil the
  // zeros expected below.
  pStats->Reset();
  CHostMetrics metrics;
  std::map<std::string, double> samples = MetricSamples(metrics.ExpositionText());
  EXPECT_EQ(0, samples["crackhost_lag_seconds"]);  // nothing read yet
  EXPECT_EQ(0, samples["crackhost_lines_read_total{source=\"file\"}"]);

  pStats->AddLinesRead(CDetectorStats::kFile, 120);
  pStats->AddLinesRead(CDetectorStats::kJournal, 7);
  pStats->NoteEventTime(kNow - 42);
  pStats->SetTrackedAddresses(11);
  pStats->SetTrackedConnections(3);
  // Bans and hook figures are handed to the metrics object itself, while the lines, lag and
  // tracked counts above reach it through the shared statistics without any call on it.
  metrics.SetBansActive(5);
  metrics.AddHookRuns(2);
  metrics.AddHookDrops(1);
  samples = MetricSamples(metrics.ExpositionText());
  const std::map<std::string, double> want = {
      {"crackhost_lines_read_total{source=\"file\"}", 120},
      {"crackhost_lines_read_total{source=\"journal\"}", 7},
      {"crackhost_lag_seconds", 42},
      {"crackhost_tracked_addresses", 11},
      {"crackhost_tracked_connections", 3},
      {"crackhost_bans_active", 5},
      {"crackhost_hook_runs_total", 2},
      {"crackhost_hook_drops_total", 1},
  };
  // Looking up a missing series yields 0. None of the expected values is 0, so a series that is
  // absent fails here too.
  for (const auto& entry : want) EXPECT_EQ(entry.second, samples[entry.first]) << entry.first;

  // Advance takes milliseconds: 10000 moves the clock by 10 seconds, so the lag grows from 42 to
  // 52 although no new event was noted.
  clock.Advance(10000);
  metrics.SetBansActive(4);
  samples = MetricSamples(metrics.ExpositionText());
  EXPECT_EQ(52, samples["crackhost_lag_seconds"]);
  EXPECT_EQ(4, samples["crackhost_bans_active"]);
  // A stamp ahead of the clock (within the slack) is no negative lag.
  pStats->NoteEventTime(kNow + 60);
  // The clock stands at kNow + 10 and the newest stamp at kNow + 60, so the plain difference would
  // be -50.
  EXPECT_EQ(0, MetricSamples(metrics.ExpositionText())["crackhost_lag_seconds"]);
  pStats->Reset();
}

}  // namespace
