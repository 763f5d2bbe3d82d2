#include "MonitorCommand.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "vek/LogMessage.h"
#include "HostEnvironment.h"
#include "LoginLogProbe.h"
#include "ModuleBase.h"
#include "ModuleLoader.h"

namespace {

int Fail(int nStatus, const std::string& strReason) {
  fprintf(stderr, "crackhost: %s\n", strReason.c_str());
  return nStatus;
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

  CModuleLoader loader;
  if (!loader.LoadAndStart(CHostEnvironment::ModulePath(options), strError)) {
    return Fail(kExitModule, strError);
  }
  IModuleBase* pModule = loader.GetModule();
  environment.DeliverSwitches(vecSwitches);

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
    if (BuildSwitches(options, vecSwitches, strError)) {
      vek::CLogMessage::GetInstance()->WriteLogMessage(
          "crackhost: SIGHUP, switches delivered again", vek::VEK_LOG_INFO);
      environment.DeliverSwitches(vecSwitches);
    } else {
      fprintf(stderr, "crackhost: %s (switches kept)\n", strError.c_str());
    }
  }
  pModule->StopWork();
  loader.Release();
  if (bOutputFailed) return Fail(kExitModule, "cannot write the output; stopped");
  return kExitDone;
}
