#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/PathWatch.h"
#include "vek/ThreadAnnotations.h"
#include "vek/TimerEvent.h"
#include "CrackLimits.h"
#include "EventCheck/CrackLogger.h"
#include "EventCheck/LoginAttemptPipeline.h"
#include "EventCheck/LoginFileMonitorInfo.h"
#include "EventCheck/LoginLine.h"
#include "EventCheck/LoginLineClassifier.h"
#include "EventCheck/LoginSourceChoice.h"
#include "LinkedPtr.h"
#include "PcreHolder.h"
#include "State/DetectorState.h"

class CLogLineFeed;
class CTickBudget;

// The login-log source for hosts where sshd writes its authentication
// messages through the syslog daemon. It finds the files that receive the
// facility authpriv, tails them, classifies each new line with its
// CLoginLineClassifier (22 compiled patterns) and hands it to the check
// engine's attempt pipeline (CLoginAttemptPipeline), which counts and
// reports. It reads and classifies only: the counting entry points, the
// ports and the cleaning forward to the pipeline.
//
// Created disabled by the check engine, which drives it from its timers and
// its configuration handler (see CCrackLogger) and releases it after UnInit.
// At enabling and at the 12-minute check it asks the engine's source choice
// (CLoginSourceChoice) whether the files or the journal are read; while the
// journal is, its files' positions follow their ends.
//
// Threads: the timer callbacks (ParseRecord, CleanRecordCache, CheckPort,
// timeEvent) and SetEnable may come from different threads. m_lockSource
// guards the monitored files, the enable flag, the timer id, the pattern
// slots and the tick counter. A parse tick reads and classifies each line
// under m_lockSource and releases it before the line goes to the pipeline;
// the only locks taken with it held are the pipeline's, the source choice's
// and, through that, the journal source's, in that direction only.
class CSysLoginLog : public CCrackLogger, public vek::CTimerEvent {
 public:
  // Disabled, no monitored file, no timer, empty pattern slots, port 22.
  // Reads no file. This one counts in a pipeline of its own and always
  // reads the files.
  CSysLoginLog();
  // The same, counting in the engine's `pipeline` and reading the files
  // while `pChoice` (null: always) says so; both must outlive the source.
  CSysLoginLog(CLoginAttemptPipeline& pipeline, CLoginSourceChoice* pChoice);
  ~CSysLoginLog() override;
  CSysLoginLog(const CSysLoginLog&) = delete;
  CSysLoginLog& operator=(const CSysLoginLog&) = delete;

  // Each takes m_lockSource for its own work.
  bool Init() override EXCLUDES(m_lockSource);
  void UnInit() override EXCLUDES(m_lockSource);
  void ParseRecord() override EXCLUDES(m_lockSource);
  void CleanRecordCache() override;
  void CheckPort() override;
  void SetEnable(bool bEnable) override EXCLUDES(m_lockSource);
  void timeEvent(unsigned long nId) override EXCLUDES(m_lockSource);
  // Quiet while the path watch says that nothing happened at any monitored
  // file since a look found nothing to do (the watch's descriptor then
  // wakes the tick), for at most the watch's kMaxQuietMs and never past the
  // 12-minute check; never while a file cannot be watched, has lines left
  // or is fed by the host.
  bool GetQuietWait(std::vector<int>& vecFds, long& nQuietMs) override EXCLUDES(m_lockSource);

  // For a caller that drives the methods below documented "called with
  // m_lockSource held" itself (tests, benchmarks, fuzz targets): hold this
  // lock around those calls with vek::CMutexLockUtil, and never around an
  // entry point that takes it.
  vek::CMutexUtil* SourceLock() RETURN_CAPABILITY(m_lockSource) { return &m_lockSource; }

  // Called with m_lockSource held: has the source choice decide whether
  // sshd's messages are read from the login log files or from the systemd
  // journal (see CLoginSourceChoice), and raises "sys_login_config_error"
  // with the code `nOccasion` when neither can be read. Without a choice
  // the files are read, and the notice means that none can be.
  void CheckConfig(int nOccasion) REQUIRES(m_lockSource);
  // Called with m_lockSource held: the monitored files as the choice weighs
  // them (ExamineLoginFiles).
  stLoginFilesFeed ExamineFiles() REQUIRES(m_lockSource);

  // Saved state. The monitored files as a saved state holds them, in path
  // order, with the saved positions not taken up yet (see SetResumeFiles).
  void ExportFiles(std::vector<stDetectorState::stFile>& vecFiles) EXCLUDES(m_lockSource);
  // Positions of a saved state: when discovery adds one of these paths, its
  // record is the saved one if the file is still the one saved, or was
  // rotated meanwhile (see CLoginFileTailer::Resume), instead of starting at
  // its end. Those the next enabling's discovery does not add are forgotten
  // then.
  void SetResumeFiles(const std::vector<stDetectorState::stFile>& vecFiles) EXCLUDES(m_lockSource);

  // Log file discovery, called with m_lockSource held.

  // The files named by the first authpriv rule of "/etc/syslog.conf" and of
  // "/etc/rsyslog.conf" (see CSyslogConfReader and LoginLogDiscovery.h).
  void AddSecureConfFile() REQUIRES(m_lockSource);
  // The file named by the first authpriv rule of the configuration file.
  void AddSecureConfFile(const std::string& strConfPath) REQUIRES(m_lockSource);
  // "secure" and "auth.log" in the directory of the configured auth log.
  void AddSecureConfDir() REQUIRES(m_lockSource);
  // "/var/log/secure" and "/var/log/auth.log" when "/var/log" exists.
  void AddSecureDefault() REQUIRES(m_lockSource);
  // Appends the file of the first authpriv rule of the configuration file,
  // includes followed, to `strAction` (CSyslogConfReader). True when such a
  // rule was found; false when the file is missing, empty or has none. What
  // the reader could not follow is logged at level 3, each problem once per
  // discovery run.
  bool ParseLogConfFile(const std::string& strConfPath, std::string& strAction)
      REQUIRES(m_lockSource);
  // True, with `strDir` set to its directory, when the configuration file
  // names an auth log that exists; `strDir` is untouched otherwise.
  bool ParseLogConfDir(const std::string& strConfPath, std::string& strDir) REQUIRES(m_lockSource);
  // ParseLogConfDir on "/etc/syslog.conf", else on "/etc/rsyslog.conf".
  bool GetLogDir(std::string& strDir) REQUIRES(m_lockSource);

  // Log file tailing, called with m_lockSource held.

  // Puts the file under monitoring unless it already is: an existing
  // regular file from its current end (its identity recorded), a missing one
  // (or one that is no regular file yet) from its first line once it exists.
  void AddMonitorFile(const std::string& strPath) REQUIRES(m_lockSource);
  // True, with `strLine` set to the line that begins at the record's saved
  // offset and the offset moved past it. False when there is nothing new, the
  // file cannot be opened or positioned, or it was found shrunk, rewritten or
  // replaced (the offset is then reset to 0, for the next call to read the
  // file from its start). A file rotated away is read to its end first (see
  // CLoginFileTailer). A line longer than kMaxLineLength is cut to its first
  // kMaxLineLength bytes, with a log line; the offset still moves past all
  // of it. Opens the file for this one line.
  bool GetLine(linked_ptr<CLoginFileMonitorInfo>& pInfo, std::string& strLine)
      REQUIRES(m_lockSource);

  // SSH ports. GetSSHPort sets both strings to the first port and all ports,
  // comma-separated, named in "/etc/ssh/sshd_config" ("22" and "22" when
  // none is named, see CSshdConfigReader); true when a port was found. A
  // configuration that exists but is not read (over 1 MiB, unreadable) is
  // logged at level 3 when that is first found. The pipeline's.
  bool GetSSHPort(std::string& strPort, std::string& strPortList);

  // Patterns, called with m_lockSource held; each forwards to the source's
  // CLoginLineClassifier.

  // Compiles the 22 slots in their fixed order, stopping at the first that
  // fails ("build reg obj fail"); true when every slot was filled.
  bool InitRegPtrs();
  // Compiles `strPattern` into `pSlot`; a failed compile leaves the slot as
  // it was. True when the slot holds a pattern afterwards.
  bool BuildRegObj(const std::string& strPattern, linked_ptr<CPcreHolder>& pSlot);
  // Matches the slot against the line. On success appends the captures to
  // `vecCaptures`, writes the slot's login type and returns true; false when
  // the slot is empty or does not match (captures of groups before a group
  // that took no part stay appended).
  bool CheckLine(linked_ptr<CPcreHolder>& pSlot, const std::string& strLine,
                 std::vector<std::string>& vecCaptures, std::string& strLoginType);
  // "1" password, "2" public key, "3" keyboard-interactive or PAM, else "N/A".
  std::string GetLoginType(linked_ptr<CPcreHolder>& pSlot);
  // The time stamp of the line as a classic syslog stamp in local time, or
  // an empty string (see stLoginLine::strEventTime).
  std::string GetEventTimeFromLine(const std::string& strLine);
  // Address validators: true, with the address copied unchanged into
  // `strResult`, when it is a dotted-quad IPv4 (or an IPv6) address.
  bool IpToIpv4(std::string strAddress, std::string& strResult);
  bool IpToIpv6(std::string strAddress, std::string& strResult);

  // Line dispatch: takes the new lines of the file, read in one pass (see
  // CLoginFileTailer), and hands each recognised one to its counting entry
  // point. A call takes the usual step of kLinesPerParse lines; while more
  // wait, it goes on until kDrainMsPerTick of the tick clock have passed
  // since the call began, up to kMaxLinesPerTick lines (see CTickBudget; in
  // a parse tick the files share the tick's time). Takes m_lockSource
  // itself, around the reading and classifying of each line; call it
  // without the lock.
  void ParseLoginLogFile(linked_ptr<CLoginFileMonitorInfo>& pInfo) EXCLUDES(m_lockSource);

  // Counting entry points, forwarding to the pipeline. Each validates the
  // address (an invalid one drops the attempt), hands the attempt to the
  // reporting singleton, and, unless the line is stale, counts it and raises
  // login events. Call them without any lock of the source held. A failed
  // login with a repeat count (a repeated summary) stands for that many
  // attempts: it is logged with that count, counted that many times and
  // warned about at every reporting count passed, each with its own count.
  void OnLoginFailed(const std::string& strAddress, const std::string& strUser,
                     const std::string& strLogPrefix, const std::string& strLoginType,
                     const std::string& strEventTime, int nRepeatCount,
                     const std::string& strKeyText, const std::string& strPid)
      EXCLUDES(m_lockSource);
  void OnLoginInvalid(const std::string& strAddress, const std::string& strUser,
                      const std::string& strLoginType, const std::string& strEventTime,
                      const std::string& strKeyText, const std::string& strPid)
      EXCLUDES(m_lockSource);
  void OnLoginSuccess(const std::string& strAddress, const std::string& strClientPort,
                      const std::string& strUser, const std::string& strLoginType,
                      const std::string& strEventTime, const std::string& strPid,
                      const std::string& strKeyText) EXCLUDES(m_lockSource);
  // Counts one failed login of the address; `nCount` gets the new count.
  // True when that count raises "SSHCRACK" (1, 6, 12, 100, multiples of 500).
  bool IsOnCrackReportCount(const std::string& strAddress, const std::string& strUser,
                            long& nCount);
  // True, with `nCount` set, when the address has at least 7 counted
  // failures; `nCount` is untouched otherwise.
  bool IsSShCrackLogin(const std::string& strAddress, long& nCount);

  // Inspection, for tests and tools; each takes the lock it needs.
  std::map<std::string, long> GetMonitorFilePositions() EXCLUDES(m_lockSource);
  // The record of a monitored path, or null. Reading or writing it is for a
  // thread that has the source to itself.
  linked_ptr<CLoginFileMonitorInfo> GetMonitorFile(const std::string& strPath)
      EXCLUDES(m_lockSource);
  bool IsEnabled() EXCLUDES(m_lockSource);
  // Whether sshd's entries are read from the systemd journal instead of the
  // files.
  bool IsReadingJournal();
  // The ports and sshd's limit of authentication attempts per connection
  // ("MaxAuthTries", 6 unless sshd_config sets another) as last read.
  CLoginAttemptPipeline::stSshdSettings GetSshdSettings();
  unsigned long GetTimerId() EXCLUDES(m_lockSource);
  size_t GetFailedLoginCount();
  size_t GetInvalidLoginCount();
  // The sshd connections tracked now.
  size_t GetConnectionCount();
  // The pipeline the source counts in.
  CLoginAttemptPipeline& Pipeline() { return *m_pPipeline; }

  // The pattern slot with the given number (0 to 21), or null.
  linked_ptr<CPcreHolder>* SlotByNumber(int nSlot);

  // A classified line, ready for its counting entry point.
  using stLoginLine = ::stLoginLine;

  // Classifies one line (see CLoginLineClassifier::ClassifyLine). True with
  // `line` filled for its entry point; false when no form takes it (`line`
  // may then be partly filled). Called with m_lockSource held, or by one
  // thread that has the source to itself (the benchmarks).
  bool ClassifyLine(const std::string& strLine, stLoginLine& line);
  // Validates the address of a classified line with the source's
  // validators and hands it to the pipeline (CLoginAttemptPipeline::Submit),
  // which counts it through the record of its connection. Call it without
  // any lock of the source held.
  void DispatchLine(const stLoginLine& line) EXCLUDES(m_lockSource);

  static const size_t kMaxLineLength = crack::kMaxLineLength;
  // The most lines taken from one file in one call, and the time after
  // which a call takes no more once it has taken its usual step.
  static constexpr int kMaxLinesPerTick = crack::kMaxLinesPerTick;
  static constexpr long kDrainMsPerTick = crack::kDrainMsPerTick;
  static const int kSlotCount = CLoginLineClassifier::kSlotCount;

 protected:
  // The pattern text that InitRegPtrs compiles into the slot.
  virtual std::string GetSlotPattern(int nSlot) const;

 private:
  // Init with m_lockSource held.
  bool InitLocked() REQUIRES(m_lockSource);
  // With m_lockSource held: forgets the re-discovery timer and returns its id
  // (0 when none runs), to be killed once the lock is released.
  unsigned long DetachTimer() REQUIRES(m_lockSource);
  // Discovery's steps, in the order of DiscoverLoginLogs (which crackhost's
  // advice reads).
  void RunDiscovery() REQUIRES(m_lockSource);
  // Logs each syslog configuration problem not logged yet in this run.
  void LogConfProblems(const std::vector<std::string>& vecProblems) REQUIRES(m_lockSource);
  // ParseLoginLogFile within the time of a tick that began earlier.
  void ParseLoginLogFile(linked_ptr<CLoginFileMonitorInfo>& pInfo, const CTickBudget& budget)
      EXCLUDES(m_lockSource);
  // ParseLoginLogFile for a path whose lines the host feeds (see
  // CLogLineFeed) instead of a file: the same budget, classification and
  // log lines, the lines taken from the feed. Takes m_lockSource itself.
  void ParseFedLines(CLoginFileMonitorInfo& info, CLogLineFeed& feed, const CTickBudget& budget)
      EXCLUDES(m_lockSource);
  // With m_lockSource held, before a monitored file is looked at: true when
  // nothing happened to it since a look found nothing to do (see
  // vek::CPathWatch), so that this look is not needed; otherwise arms its
  // watch for the look that follows, and false.
  bool SkipQuietFile(CLoginFileMonitorInfo& info) REQUIRES(m_lockSource);
  // Whether the source's validators take the address (not empty, IPv4 or
  // IPv6).
  bool IsValidAddress(const std::string& strAddress) REQUIRES(m_lockSource);
  // ValidateAddress under m_lockSource.
  bool ValidateAddress(const std::string& strAddress) EXCLUDES(m_lockSource);

  std::map<std::string, linked_ptr<CLoginFileMonitorInfo>> m_mapMonitorFile
      GUARDED_BY(m_lockSource);

  // The pattern slots and the classification of lines.
  CLoginLineClassifier m_classifier;

  bool m_bEnable GUARDED_BY(m_lockSource) = false;
  unsigned long m_nTimerId GUARDED_BY(m_lockSource) = 0;

  vek::CMutexUtil m_lockSource;
  // Parse ticks since the last 12-minute check, and the tick clock then
  // (once the first tick has set it).
  uint32_t m_nParseTick GUARDED_BY(m_lockSource) = 0;
  long m_nLastCheckMs GUARDED_BY(m_lockSource) = 0;
  bool m_bCheckClock GUARDED_BY(m_lockSource) = false;
  // What happened at the monitored files since they were last looked at.
  vek::CPathWatch m_watch GUARDED_BY(m_lockSource);
  // Saved positions not taken up yet, by path.
  std::map<std::string, stDetectorState::stFile> m_mapResume GUARDED_BY(m_lockSource);
  // The syslog configuration problems logged in this discovery run.
  std::set<std::string> m_setConfProblems GUARDED_BY(m_lockSource);

  // The pipeline of a source made without one; null otherwise.
  std::unique_ptr<CLoginAttemptPipeline> m_pOwnPipeline;
  CLoginAttemptPipeline* const m_pPipeline;
  CLoginSourceChoice* const m_pChoice;  // null: the files are always read
};
