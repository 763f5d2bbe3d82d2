#include "ReplayCommand.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/LogLineFeed.h"
#include "vek/ClockControl.h"
#include "vek/FileInfo.h"
#include "vek/FileUtil.h"
#include "vek/HostHarness.h"
#include "CrackLimits.h"
#include "HostEnvironment.h"
#include "ModuleBase.h"
#include "ModuleLoader.h"
#include "ProgressLine.h"
#include "ReplayInput.h"
#include "ban/BanConfig.h"
#include "sinks/ReplaySummary.h"

namespace {

// The wall time at which every replay starts: 2025-03-05 10:01:02 UTC.
const time_t kReplayStartEpoch = 1741168862;
const long kTickMs = crack::kParsePeriodMs;
// The module's usual step per file and tick: the lines appended before a
// tick are all taken by that tick.
const size_t kLinesPerTick = crack::kLinesPerParse;
const long kReportWakeTicks = crack::kReportWakeMs / kTickMs;
const long kTailTicks = 3;
const long kMaxReportWaitMs = 3600000;
const long kMaxSshdConfigSize = 104857600;
const char kReplayLog[] = "/var/log/auth.log";
const char kReplaySshdConfig[] = "/etc/ssh/sshd_config";
const size_t kSummaryTop = 10;

volatile sig_atomic_t s_nSignal = 0;

void OnStopSignal(int nSignal) { s_nSignal = nSignal; }

int Fail(int nStatus, const std::string& strReason) {
  fprintf(stderr, "crackhost: %s\n", strReason.c_str());
  return nStatus;
}

// How long to let time pass after the last line so that one report leaves:
// the report thread reports at its first wake-up more than a period after
// the last report. A period too long to wait for is left to the stop, which
// sends what is merged as well.
long ReportWaitMs(long nPeriodSeconds) {
  if (nPeriodSeconds <= 0) return 2000;
  if (nPeriodSeconds > kMaxReportWaitMs / 1000) return 0;
  return (nPeriodSeconds + 1) * 1000 + kTickMs;
}

// True when the file of `nDevice` and `nInode` (an output or log file, when
// `bKnown`) is one of the inputs: a replay would then append to what it
// reads.
bool IsAnInput(const CReplayInput& input, dev_t nDevice, ino_t nInode, bool bKnown) {
  if (!bKnown) return false;
  for (const auto& identity : input.Identities()) {
    if (identity.first == nDevice && identity.second == nInode) return true;
  }
  return false;
}

// A private root for the replay holding an empty login log, which the
// module finds as it finds a host's login log and whose lines the host then
// feeds it (see CLogLineFeed), and, when
// `bWithSshdConfig`, the sshd configuration. False with `strError` set; what
// was made is removed with the harness.
bool MakeReplayRoot(vek::CHostHarness& harness, bool bWithSshdConfig,
                    const std::string& strSshdConfig, std::string& strError) {
  if (!harness.MakePrivateRoot("crackhost-replay", strError)) return false;
  bool bOk = harness.WriteFile(kReplayLog, "");
  if (bOk && bWithSshdConfig) bOk = harness.WriteFile(kReplaySshdConfig, strSshdConfig);
  if (!bOk) strError = "cannot write the private root " + harness.RootDir();
  return bOk;
}

std::string ProgressText(const CReplayInput& input) {
  std::string strText = "crackhost: replay: " + std::to_string(input.LinesRead()) + " lines";
  if (input.TotalBytes() > 0) {
    strText += " (" + std::to_string(input.BytesRead() * 100 / input.TotalBytes()) + "%)";
  }
  return strText;
}

}  // namespace

int CReplayCommand::Run(const stHostOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  CReplayInput input;
  std::string strError;
  bool bOpened = options.strJournal.empty() ? input.Open(options.vecLogFiles, strError)
                                            : input.OpenJournal(options.strJournal, strError);
  if (!bOpened) return Fail(kExitUsage, strError);

  std::string strSshdConfig;
  bool bWithSshdConfig = !options.strSshdConfig.empty();
  if (bWithSshdConfig) {
    // Read before the filesystem root moves: the path is the operator's.
    std::string strWhy;
    if (!vek::CFileInfo::exists(options.strSshdConfig)) {
      strWhy = "no such file";
    } else if (vek::CFileUtil::IsDir(options.strSshdConfig)) {
      strWhy = "it is a directory";
    } else if (!vek::CFileUtil::ReadFullFile(options.strSshdConfig, strSshdConfig,
                                             kMaxSshdConfigSize)) {
      strWhy = "cannot be read by this user, or is larger than 100 MiB";
    }
    if (!strWhy.empty()) {
      return Fail(kExitUsage,
                  "cannot read sshd configuration " + options.strSshdConfig + ": " + strWhy);
    }
  }

  std::vector<HostSwitch> vecSwitches;
  if (!BuildSwitches(options, vecSwitches, strError)) return Fail(kExitUsage, strError);

  CProgressLine progress;  // outlives the environment, which may point to it
  // The output beside the JSON lines, a sink that outlives the environment.
  CReplaySummary::stSettings summarySettings;
  summarySettings.bDetailed = options.bSummary || isatty(STDERR_FILENO) == 1;
  summarySettings.bMissed = options.bPrintMissed;
  if (!options.strConfig.empty()) {
    summarySettings.pBanConfig = std::make_shared<stBanConfig>();
    bool bFound = false;
    if (!ReadBanConfig(options.strConfig, true, *summarySettings.pBanConfig, bFound, strError)) {
      return Fail(kExitUsage, strError);
    }
    summarySettings.strBanConfigPath = options.strConfig;
  }
  CReplaySummary summary(summarySettings);
  CHostEnvironment environment;
  environment.AddSink(&summary);
  vek::CHostHarness& harness = environment.Harness();
  // Before any timer or module thread exists.
  harness.UseManualClock(kReplayStartEpoch);
  // The lines come from a syslog daemon's file; whether one runs here is no
  // part of the replay.
  harness.SetProcessList(vek::CHostHarness::SyslogHostProcesses());
  harness.SetFileWriters(vek::CHostHarness::SyslogHostWriters());

  // The main thread takes these signals only while it waits for input;
  // every other thread inherits them blocked.
  sigset_t signals = CHostEnvironment::BlockStopSignals();
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) sigaction(nSignal, &action, nullptr);

  if (!MakeReplayRoot(harness, bWithSshdConfig, strSshdConfig, strError)) {
    return Fail(kExitModule, strError);
  }
  stHostOptions rootedOptions = options;
  rootedOptions.strRoot = harness.RootDir();
  if (!environment.Setup(rootedOptions, strError)) return Fail(kExitUsage, strError);
  environment.SetProgressLine(&progress);
  dev_t nDevice = 0;
  ino_t nInode = 0;
  // Each identity is asked for before it is compared: the order in which a
  // call's arguments are evaluated is not fixed.
  bool bKnown = environment.Output().Identity(nDevice, nInode);
  if (IsAnInput(input, nDevice, nInode, bKnown)) {
    return Fail(kExitUsage, "the output is one of the inputs; give another --output");
  }
  bKnown = environment.LogIdentity(nDevice, nInode);
  if (IsAnInput(input, nDevice, nInode, bKnown)) {
    return Fail(kExitUsage, "the log file is one of the inputs; give another --log");
  }

  // The module takes the input lines from the host's feed as the lines of
  // the login log, instead of a copy written to the file and read back.
  harness.FeedLoginLog(kReplayLog);
  CLogLineFeed* pFeed = GetLogLineFeedInstance();

  CModuleLoader loader;
  if (!loader.LoadAndStart(CHostEnvironment::ModulePath(options), strError)) {
    environment.Flush();
    return Fail(kExitModule, strError);
  }
  IModuleBase* pModule = loader.GetModule();
  environment.DeliverSwitches(vecSwitches);

  int nStatus = kExitDone;
  std::string strReason;
  std::string strBatch;
  // The progress line is drawn after the first tick, then every 200 ms,
  // however soon the replay ends.
  auto lastProgress = std::chrono::steady_clock::now() - std::chrono::milliseconds(200);
  bool bInputDone = false;
  for (long nTick = 1; !bInputDone; ++nTick) {
    // A tick on which the report thread wakes gets no new line: a report
    // then runs alone, and every run merges the same lines into it.
    if (nTick % kReportWakeTicks != 0) {
      strBatch.clear();
      size_t nLines = 0;
      bool bRead = false;
      pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
      if (s_nSignal == 0) bRead = input.ReadBatch(kLinesPerTick, strBatch, nLines, strError);
      pthread_sigmask(SIG_BLOCK, &signals, nullptr);
      if (s_nSignal != 0) break;
      if (!bRead) {
        nStatus = kExitUsage;
        strReason = strError;
        break;
      }
      if (nLines == 0) {
        bInputDone = true;
      } else {
        pFeed->Append(strBatch.data(), strBatch.size());
      }
    }
    vek::CClockControl::Advance(kTickMs);
    // What the tick wrote leaves now, as it would after a live tick; a slow
    // reader of the output is waited for, so that no line is dropped.
    environment.Flush();
    if (!environment.WaitForOutputs(signals, [] { return s_nSignal != 0; })) break;
    if (summary.AnyLoginRecognised()) input.SetScanning(false);
    if (environment.Output().Failed()) {
      nStatus = kExitModule;
      strReason = "cannot write the output; stopped";
      break;
    }
    if (progress.IsActive()) {
      auto now = std::chrono::steady_clock::now();
      if (now - lastProgress >= std::chrono::milliseconds(200)) {
        lastProgress = now;
        progress.Show(ProgressText(input));
      }
    }
  }
  if (bInputDone) {
    vek::CClockControl::Advance(kTailTicks * kTickMs);
    vek::CClockControl::Advance(ReportWaitMs(ReportPeriodSeconds(vecSwitches)));
  }
  pModule->StopWork();
  loader.Release();
  environment.Flush();
  environment.StopSinks();
  if (s_nSignal == 0) environment.WaitForOutputs(signals, [] { return s_nSignal != 0; });
  // From here a stop signal interrupts a write to standard error that does
  // not go on.
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  progress.Clear();
  environment.SetProgressLine(nullptr);
  if (summarySettings.bDetailed) {
    fputs(summary.Render(input.LinesRead(), input.Hints(), kSummaryTop).c_str(), stderr);
  }
  if (s_nSignal != 0) {
    int nSignal = s_nSignal;
    return Fail(128 + nSignal, "replay stopped by signal " + std::to_string(nSignal) + " after " +
                                   std::to_string(input.LinesRead()) + " lines");
  }
  if (nStatus != kExitDone) return Fail(nStatus, strReason);
  if (environment.Output().Failed()) return Fail(kExitModule, "cannot write the output");
  bool bMonitoring = SwitchValue(vecSwitches, crack::kSwitchLogon, 1) != 0 &&
                     SwitchValue(vecSwitches, crack::kSwitchStopMonitor, 0) == 0;
  if (bMonitoring && !summary.AnyLoginRecognised()) {
    bool bTimeChecked = SwitchValue(vecSwitches, crack::kSwitchCheckTime, 0) != 0;
    return Fail(kExitNothing,
                CReplaySummary::NothingReason(input.LinesRead(), input.Hints(), bTimeChecked));
  }
  return kExitDone;
}
