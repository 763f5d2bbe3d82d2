#include <signal.h>

#include <cstdio>
#include <string>

#include "HostEnvironment.h"
#include "HostOptions.h"
#include "ModuleBase.h"
#include "ModuleLoader.h"

namespace {

const int kExitDone = 0;
const int kExitModule = 1;
const int kExitUsage = 2;

int Fail(int nStatus, const std::string& strReason) {
  fprintf(stderr, "crackhost: %s\n", strReason.c_str());
  return nStatus;
}

// The switches of one delivery: logon=1 unless set, then the switches file,
// then --set, later ones winning.
bool CollectSwitches(const stHostOptions& options,
                     std::vector<std::pair<std::string, std::string>>& vecSwitches,
                     std::string& strError) {
  vecSwitches.clear();
  vecSwitches.emplace_back("logon", "1");
  if (!options.strSwitchesFile.empty() &&
      !ReadSwitchesFile(options.strSwitchesFile, vecSwitches, strError)) {
    return false;
  }
  vecSwitches.insert(vecSwitches.end(), options.vecSwitches.begin(), options.vecSwitches.end());
  return true;
}

// Monitors this machine's login logs until SIGINT or SIGTERM; SIGHUP
// delivers the switches again.
int RunMonitor(const stHostOptions& options) {
  // Blocked before any thread starts, so every thread inherits the mask and
  // only sigwait below takes these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::vector<std::pair<std::string, std::string>> vecSwitches;
  std::string strError;
  if (!CollectSwitches(options, vecSwitches, strError)) return Fail(kExitUsage, strError);

  CHostEnvironment environment;
  if (!environment.Setup(options, strError)) return Fail(kExitUsage, strError);

  CModuleLoader loader;
  std::string strModule =
      options.strModule.empty() ? CHostEnvironment::DefaultModulePath() : options.strModule;
  if (!loader.Load(strModule, strError)) return Fail(kExitModule, strError);
  IModuleBase* pModule = loader.GetModule();
  if (!pModule->StartWork()) {
    pModule->StopWork();
    loader.Release();
    return Fail(kExitModule, "the module could not be started");
  }
  environment.DeliverSwitches(vecSwitches);

  for (;;) {
    int nSignal = 0;
    if (sigwait(&signals, &nSignal) != 0) continue;
    if (nSignal != SIGHUP) break;
    if (CollectSwitches(options, vecSwitches, strError)) {
      environment.DeliverSwitches(vecSwitches);
    } else {
      fprintf(stderr, "crackhost: %s (switches kept)\n", strError.c_str());
    }
  }
  pModule->StopWork();
  loader.Release();
  return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  stHostOptions options;
  std::string strError;
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    fputs(HostUsage().c_str(), stdout);
    return kExitDone;
  }
  if (!ParseHostOptions(argc, argv, options, strError)) {
    fprintf(stderr, "crackhost: %s\n%s", strError.c_str(), HostUsage().c_str());
    return kExitUsage;
  }
  if (options.strCommand == "run") return RunMonitor(options);
  return Fail(kExitUsage, "replay is not part of this build yet");
}
