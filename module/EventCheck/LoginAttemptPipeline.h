#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "EventCheck/Campaign/CampaignDetector.h"
#include "EventCheck/LoginAttemptCounter.h"
#include "EventCheck/LoginConnectionTracker.h"
#include "EventCheck/LoginLine.h"
#include "EventCheck/SshdConfigReader.h"

// The one way from a classified sshd line to the reporting singleton, for
// every source: the check engine owns one pipeline and hands it to each of
// its sources, which only read and classify. A line goes through the record
// of its sshd connection (CLoginConnectionTracker), which says how many
// attempts it counts; a counted attempt is handed to the reporting singleton
// as a raw login event, counted per source address (CLoginAttemptCounter)
// unless its stamp is stale, warned about at the reporting counts, and
// published on the host's attempt feed (CLoginAttemptFeed).
//
// It also keeps what it learns of sshd from its configuration: the ports
// every report carries and the limit of attempts per connection.
//
// Threads: any thread may call any member. m_lockPipeline guards the
// connection records and what was read from sshd's configuration; the
// counter has a lock per map. No lock is held while the reporting singleton,
// the logger or the feed is called, and no two are held together.
class CLoginAttemptPipeline {
 public:
  CLoginAttemptPipeline() = default;
  CLoginAttemptPipeline(const CLoginAttemptPipeline&) = delete;
  CLoginAttemptPipeline& operator=(const CLoginAttemptPipeline&) = delete;

  // The sshd ports and limits as the reports carry them.
  struct stSshdSettings {
    std::string strPort = "";  // the first port, as text; empty until read
    long nPort = 22;           // the first port
    std::string strPortList;   // every port, comma-separated
    int nMaxAuthTries = CSshdConfigReader::kDefaultMaxAuthTries;
    std::string strLogLevel = "INFO";  // sshd's LogLevel, upper case
    bool bConfigRead = false;          // the configuration was read (else all are defaults)
  };

  // One classified line of a source. `bAddressValid` says whether the
  // source's address validators take the line's address: the line still
  // goes through its connection's record, but an attempt from an invalid
  // address is dropped there, without a raw event, a count or a log line.
  // A failure line goes to the failed or invalid-user counting (unless it is
  // the second line of one attempt), a connection line that counts attempts
  // to either as sshd named the user, with login type "N/A", and a
  // successful login to the login counting. Nothing for kNone; a refusal
  // (kRefused) is no attempt: only published on the host's feed.
  void Submit(const stLoginLine& line, bool bAddressValid) EXCLUDES(m_lockPipeline);
  // How many lines were submitted so far, recognised or not. Lock-free.
  uint64_t GetSubmittedCount() const { return m_nSubmitted.load(std::memory_order_relaxed); }

  // The counting of one attempt from a valid address, each as its line
  // says; `nRepeatCount` attempts (0 is one) for a failure. Each hands the
  // attempt to the reporting singleton as a raw login event and, unless the
  // stamp is stale, counts it, logs and raises the login events of its
  // kind at every reporting count passed.
  void CountFailed(const stLoginLine& line, int nRepeatCount) EXCLUDES(m_lockPipeline);
  void CountInvalid(const stLoginLine& line, int nRepeatCount) EXCLUDES(m_lockPipeline);
  void CountSuccess(const stLoginLine& line) EXCLUDES(m_lockPipeline);

  // Reads sshd's ports, limit of attempts and log level from
  // "/etc/ssh/sshd_config" under the filesystem root (see CSshdConfigReader)
  // and keeps them; logs a change of the ports or the limit at level 4, a
  // configuration that exists but cannot be read once at level 3, and what
  // a log level that hides attempts means (CSshdConfigReader::LogLevelNote)
  // once at level 2, when the configuration read says so and said otherwise
  // before.
  void CheckPort() EXCLUDES(m_lockPipeline);
  // Reads the ports afresh without keeping them: `strPort` the first,
  // `strPortList` all, comma-separated ("22" and "22" when none is named);
  // true when a port was found.
  bool ReadPorts(std::string& strPort, std::string& strPortList) EXCLUDES(m_lockPipeline);
  stSshdSettings GetSshdSettings() EXCLUDES(m_lockPipeline);

  // Forgets the per-address records quiet for more than six hours.
  void CleanRecordCache();
  // Tells the host's figures (CDetectorStats) how many addresses and
  // connections have records now.
  void ReportTracked() EXCLUDES(m_lockPipeline);

  // The campaign checks (crack_campaign_check): on, every counted failure
  // and success also goes through CCampaignDetector, whose warnings are sent
  // as the others are, and counts and connections are kept per host of
  // origin (the line's strHost: an address counts apart on each host, the
  // feed's events name the host, and the reporting singleton is given it).
  // Off (the default), nothing of it runs but this flag's test; turning it
  // off forgets what it kept. Any thread.
  void SetCampaignCheck(bool bOn) EXCLUDES(m_lockPipeline);
  bool IsCampaignCheck() const { return m_bCampaign.load(std::memory_order_relaxed); }
  // The campaign checks' records, for the host's figures and benchmarks.
  CCampaignDetector& Campaign() { return m_campaign; }

  // The per-address records, for the forwarders of the login-log source.
  CLoginAttemptCounter& Counter() { return m_counter; }
  // The sshd connections tracked now, of every host.
  size_t GetConnectionCount() EXCLUDES(m_lockPipeline);

  // The hosts of origin whose connections are kept apart, at most; the
  // lines of further hosts share this machine's records. Each keeps at most
  // kMaxHostConnections records: sshd holds at most MaxStartups (100 by
  // default) connections that have not authenticated, so this is ample,
  // and the hosts' records together take at most about 12 MiB.
  static constexpr size_t kMaxTrackedHosts = 256;
  static constexpr size_t kMaxHostConnections = 400;
  // The connection records for a saved state, the most recently active
  // first, and back (see CLoginConnectionTracker::Export and Import): the
  // tick clock plus `nWallMinusTickMs` is wall time; `nNowWallMs` is the
  // wall time now. A record of another host of origin than this machine's
  // has the host after its address and a blank.
  void ExportConnections(long long nWallMinusTickMs,
                         std::vector<CLoginConnectionTracker::stSavedConnection>& vecConnections)
      EXCLUDES(m_lockPipeline);
  void ImportConnections(
      const std::vector<CLoginConnectionTracker::stSavedConnection>& vecConnections,
      long long nNowWallMs) EXCLUDES(m_lockPipeline);

 private:
  bool ReadSshdConfig(CSshdConfigReader::stSshdConfig& config) REQUIRES(m_lockPipeline);
  // The counting, with the settings taken once for the line: a failure of
  // an existing user (SSHCRACK) or of an invalid one (SSHINVALIDCRACK).
  void CountFailure(const stLoginLine& line, int nRepeatCount, const stSshdSettings& sshd,
                    bool bInvalidUser);
  void CountSuccess(const stLoginLine& line, const stSshdSettings& sshd);
  // The settings now; replaced whole when sshd's configuration changes, so
  // a line holds them without a copy or a lock.
  std::shared_ptr<const stSshdSettings> Settings() EXCLUDES(m_lockPipeline);
  // After an attempt was taken: its instant noted in the host's figures and
  // the attempt published on the host's feed.
  void Publish(const stLoginLine& line, int nKind, long nAttempts) const;
  // A connection sshd refused or penalised (kRefused): published on the
  // host's feed as such, blaming the source only for a penalty; counted
  // nowhere. A stale or deferred one is not published.
  void PublishRefused(const stLoginLine& line, bool bAddressValid) const;
  // The host a line is counted on: its own with the campaign checks on,
  // else none.
  const std::string& HostOf(const stLoginLine& line) const;
  CLoginConnectionTracker& TrackerFor(const std::string& strHost) REQUIRES(m_lockPipeline);
  size_t ConnectionCountLocked() REQUIRES(m_lockPipeline);
  // The campaign checks of one counted failure, and their warnings sent.
  void CheckCampaign(const stLoginLine& line, const std::string& strHost, long nAttempts,
                     long nWindowCount, const stSshdSettings& sshd);

  vek::CMutexUtil m_lockPipeline;
  CLoginConnectionTracker m_tracker GUARDED_BY(m_lockPipeline);
  std::shared_ptr<const stSshdSettings> m_pSshd GUARDED_BY(m_lockPipeline) =
      std::make_shared<const stSshdSettings>();
  // The sshd configuration problem logged last; empty once it is read again.
  std::string m_strPortProblem GUARDED_BY(m_lockPipeline);
  // The log level note logged last; empty while none applies.
  std::string m_strLogLevelNote GUARDED_BY(m_lockPipeline);
  // The connections of other hosts of origin, by host.
  std::unordered_map<std::string, std::unique_ptr<CLoginConnectionTracker>> m_mapHostTrackers
      GUARDED_BY(m_lockPipeline);
  CLoginAttemptCounter m_counter;
  CCampaignDetector m_campaign;
  std::atomic<bool> m_bCampaign{false};
  std::atomic<uint64_t> m_nSubmitted{0};
};
