#include "MonitorCommand.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "vek/FileSystemRoot.h"
#include "vek/LogMessage.h"
#include "HostEnvironment.h"
#include "LoginLogProbe.h"
#include "ModuleBase.h"
#include "ModuleLoader.h"
#include "WarningHook.h"
#include "ban/BanCommands.h"
#include "ban/BanDuration.h"
#include "ban/BanService.h"
#include "ban/NftFirewall.h"

namespace {

int Fail(int nStatus, const std::string& strReason) {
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

// Reads the [ban] settings and starts the bans, observing the module's
// login attempts. Returns 0, or the exit status after saying the reason on
// standard error: 2 for a bad settings file, 1 when the bans cannot start.
int StartBans(const stHostOptions& options, CNftFirewall& firewall, CBanService& bans,
              CHostEnvironment& environment) {
  CBanService::stSettings settings;
  bool bFound = false;
  std::string strError;
  std::string strConfig = options.strConfig.empty() ? kDefaultBanConfigPath : options.strConfig;
  if (!ReadBanConfig(strConfig, !options.strConfig.empty(), settings.config, bFound, strError)) {
    return Fail(kExitUsage, strError);
  }
  settings.strStateDir = BanStateDir(options.strRoot, options.strStateDir);
  settings.pFirewall = settings.config.bDryRun ? nullptr : &firewall;
  FindFollowedSource(settings.strSource);
  size_t nRestored = 0;
  if (!bans.Start(settings, nRestored, strError)) return Fail(kExitModule, strError);
  environment.Harness().SetAttemptObserver(
      [&bans](const stLoginAttemptEvent& event) { bans.OnAttempt(event); });
  const stBanConfig& config = settings.config;
  fprintf(stderr,
          "crackhost: %sbanning after %d attempts within %s, for %s doubling up to %s; "
          "running bans put back: %zu; state in %s\n",
          config.bDryRun ? "dry run, firewall untouched: " : "", config.nMaxRetry,
          FormatBanDuration(config.nFindTime).c_str(), FormatBanDuration(config.nBanTime).c_str(),
          FormatBanDuration(config.nBanTimeMax).c_str(), nRestored, settings.strStateDir.c_str());
  return kExitDone;
}

}  // namespace

int CMonitorCommand::Run(const stHostOptions& options) {
  // A reader that goes away must not kill the process before the module is
  // stopped; a failed write ends the run instead.
  signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so every thread inherits the mask and
  // only sigwait below takes these signals.
  sigset_t signals = CHostEnvironment::BlockStopSignals();

  std::vector<HostSwitch> vecSwitches;
  std::string strError;
  if (!BuildSwitches(options, vecSwitches, strError)) return Fail(kExitUsage, strError);

  std::atomic<bool> bOutputFailed{false};
  CHostEnvironment environment;
  if (!environment.Setup(options, strError)) return Fail(kExitUsage, strError);
  environment.Output().SetFailureHook([&bOutputFailed] {
    bOutputFailed = true;
    kill(getpid(), SIGTERM);
  });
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

  CWarningHook hook;
  if (!options.strHook.empty()) {
    CWarningHook::stSettings settings;
    settings.strProgram = options.strHook;
    settings.vecTypes = options.vecHookTypes;
    settings.nJobs = options.nHookJobs;
    settings.nTimeoutSeconds = options.nHookTimeoutSeconds;
    if (!hook.Start(settings, strError)) return Fail(kExitModule, strError);
    environment.SetMessageListener([&hook](const std::string& strType, const std::string& strBody) {
      hook.OnMessage(strType, strBody);
    });
  }

  // With --ban, every login attempt the module counts goes to the bans.
  CNftFirewall firewall;
  CBanService bans;
  if (options.bBan) {
    int nStatus = StartBans(options, firewall, bans, environment);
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
    fprintf(stderr, "crackhost: %s\n", strProblem.c_str());
  }
  fprintf(stderr, "crackhost: %s\n", strSource.c_str());

  for (;;) {
    int nSignal = 0;
    if (sigwait(&signals, &nSignal) != 0) continue;
    if (nSignal != SIGHUP) break;
    // After log rotation moved them, lines go to new files of the same names.
    if (environment.ReopenFiles(strError)) {
      vek::CLogMessage::GetInstance()->WriteLogMessage("crackhost: SIGHUP, output files reopened",
                                                       vek::VEK_LOG_INFO);
    } else {
      fprintf(stderr, "crackhost: %s\n", strError.c_str());
    }
    if (BuildSwitches(options, vecSwitches, strError)) {
      vek::CLogMessage::GetInstance()->WriteLogMessage(
          "crackhost: SIGHUP, switches delivered again", vek::VEK_LOG_INFO);
      environment.DeliverSwitches(vecSwitches);
    } else {
      fprintf(stderr, "crackhost: %s (switches kept)\n", strError.c_str());
    }
    environment.Flush();
  }
  pModule->StopWork();
  environment.Flush();
  // The warnings of the stop still reach the hook.
  hook.Stop();
  environment.Harness().SetAttemptObserver(nullptr);
  bans.Stop();
  loader.Release();
  environment.Flush();
  if (bOutputFailed) return Fail(kExitModule, "cannot write the output; stopped");
  return kExitDone;
}
