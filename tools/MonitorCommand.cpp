#include "MonitorCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vek/FileSystemRoot.h"
#include "vek/LogMessage.h"
#include "HostEnvironment.h"
#include "LoginLogProbe.h"
#include "ModuleBase.h"
#include "ModuleLoader.h"
#include "metrics/HostMetrics.h"
#include "metrics/MetricsServer.h"
#include "sinks/BanSink.h"
#include "sinks/WarningHook.h"
#include "ban/BanConfig.h"

namespace {

// Says why the run ends. The stop signals are unblocked first: should
// standard error not take the line, SIGINT and SIGTERM still end the
// process.
int Fail(int nStatus, const std::string& strReason) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, nSignal);
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  fprintf(stderr, "crackhost: %s\n", strReason.c_str());
  return nStatus;
}

// The login log that the output or log file (of `nDevice` and `nInode`) is,
// or empty: writing there would feed the detector its own lines.
std::string LoginLogAt(dev_t nDevice, ino_t nInode) {
  for (const std::string& strPath : CandidateLoginLogs()) {
    struct stat st;
    if (stat(vek::CFileSystemRoot::Resolve(strPath).c_str(), &st) == 0 && st.st_dev == nDevice &&
        st.st_ino == nInode) {
      return strPath;
    }
  }
  return "";
}

// Starts the bans of --ban. Returns 0, or the exit status after saying the
// reason on standard error.
int StartBans(const stHostOptions& options, CBanSink& bans, CHostMetrics* pMetrics) {
  CBanSink::stSettings settings;
  settings.bConfigGiven = !options.strConfig.empty();
  settings.strConfig = settings.bConfigGiven ? options.strConfig : kDefaultBanConfigPath;
  settings.strStateDir = StateDirOf(options);
  FindFollowedSource(settings.strSource);
  if (pMetrics != nullptr) {
    settings.activeBansListener = [pMetrics](uint64_t nBans) { pMetrics->SetBansActive(nBans); };
  }
  std::string strSummary, strError;
  int nStatus = bans.Start(settings, strSummary, strError);
  if (nStatus != kExitDone) return Fail(nStatus, strError);
  fprintf(stderr, "crackhost: %s\n", strSummary.c_str());
  return kExitDone;
}

}  // namespace

int CMonitorCommand::Run(const stHostOptions& options) {
  // A reader that goes away must not kill the process: its lines are
  // dropped, counted, and detection goes on.
  signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so every thread inherits the mask and
  // only sigwait below takes these signals.
  sigset_t signals = CHostEnvironment::BlockStopSignals();

  std::vector<HostSwitch> vecSwitches;
  std::string strError;
  if (!BuildSwitches(options, vecSwitches, strError)) return Fail(kExitUsage, strError);

  // The outputs beside the JSON lines, each one sink; they outlive the
  // environment that calls them.
  CHostMetrics metrics;
  CWarningHook hook;             // tells the metrics, so goes before them
  CBanSink bans;                 // the same
  CMetricsServer metricsServer;  // stops before the metrics it serves go
  CHostEnvironment environment;
  if (!options.strHook.empty()) environment.AddSink(&hook);
  if (!options.strMetrics.empty()) environment.AddSink(&metrics);
  if (options.bBan) environment.AddSink(&bans);
  if (!environment.Setup(options, strError)) return Fail(kExitUsage, strError);
  dev_t nDevice = 0;
  ino_t nInode = 0;
  std::string strLoginLog;
  if (environment.Output().Identity(nDevice, nInode) &&
      !(strLoginLog = LoginLogAt(nDevice, nInode)).empty()) {
    return Fail(kExitUsage,
                "the output is the login log " + strLoginLog + "; give another --output");
  }
  if (environment.LogIdentity(nDevice, nInode) &&
      !(strLoginLog = LoginLogAt(nDevice, nInode)).empty()) {
    return Fail(kExitUsage,
                "the log file is the login log " + strLoginLog + "; give another --log");
  }

  if (!options.strMetrics.empty()) {
    if (!metricsServer.Start(options.strMetrics, metrics, strError)) {
      return Fail(kExitUsage, strError);
    }
    fprintf(stderr, "crackhost: metrics at %s\n", metricsServer.Url().c_str());
  }

  if (!options.strHook.empty()) {
    CWarningHook::stSettings settings;
    settings.strProgram = options.strHook;
    settings.vecTypes = options.vecHookTypes;
    settings.nJobs = options.nHookJobs;
    settings.nTimeoutSeconds = options.nHookTimeoutSeconds;
    if (!options.strMetrics.empty()) {
      settings.onRunStarted = [&metrics] { metrics.AddHookRuns(1); };
      settings.onDropped = [&metrics](uint64_t nDropped) { metrics.AddHookDrops(nDropped); };
    }
    if (!hook.Start(settings, strError)) return Fail(kExitModule, strError);
  }
  if (options.bBan) {
    int nStatus = StartBans(options, bans, options.strMetrics.empty() ? nullptr : &metrics);
    if (nStatus != kExitDone) return nStatus;
  }

  CModuleLoader loader;
  if (!loader.LoadAndStart(CHostEnvironment::ModulePath(options), strError)) {
    environment.Flush();
    return Fail(kExitModule, strError);
  }
  IModuleBase* pModule = loader.GetModule();
  environment.DeliverSwitches(vecSwitches);

  // The module's lines of its start come before crackhost's own.
  environment.Flush();
  std::string strSource;
  bool bJournal = FindFollowedSource(strSource);
  std::string strProblem;
  if (!bJournal && FindLoginLogProblem(strProblem)) {
    environment.SayOnStandardError("crackhost: " + strProblem);
  }
  environment.SayOnStandardError("crackhost: " + strSource);
  std::string strNote;
  if (FindSshdLogLevelNote(strNote)) environment.SayOnStandardError("crackhost: " + strNote);

  for (;;) {
    int nSignal = 0;
    if (sigwait(&signals, &nSignal) != 0) continue;
    if (nSignal != SIGHUP) break;
    // After log rotation moved them, lines go to new files of the same names.
    if (environment.ReopenFiles(strError)) {
      vek::CLogMessage::GetInstance()->WriteLogMessage("crackhost: SIGHUP, output files reopened",
                                                       vek::VEK_LOG_INFO);
    } else {
      environment.SayOnStandardError("crackhost: " + strError);
    }
    if (BuildSwitches(options, vecSwitches, strError)) {
      vek::CLogMessage::GetInstance()->WriteLogMessage(
          "crackhost: SIGHUP, switches delivered again", vek::VEK_LOG_INFO);
      environment.DeliverSwitches(vecSwitches);
    } else {
      environment.SayOnStandardError("crackhost: " + strError + " (switches kept)");
    }
    environment.Flush();
  }
  pModule->StopWork();
  environment.Flush();
  // The warnings of the stop still reach the hook.
  environment.StopSinks();
  loader.Release();
  environment.Flush();
  // Bounded: a reader that takes nothing does not keep the process.
  environment.DrainOutputs();
  return kExitDone;
}
