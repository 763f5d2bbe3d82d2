#include <cstdio>
#include <string>

#include "HostOptions.h"
#include "MonitorCommand.h"
#include "ReplayCommand.h"

int main(int argc, char** argv) {
  stHostOptions options;
  std::string strError;
  if (!ParseHostOptions(argc, argv, options, strError)) {
    fprintf(stderr, "crackhost: %s (crackhost --help shows the usage)\n", strError.c_str());
    return kExitUsage;
  }
  if (options.bHelp) {
    fputs(HostUsage().c_str(), stdout);
    return kExitDone;
  }
  if (options.strCommand == "run") return CMonitorCommand().Run(options);
  return CReplayCommand().Run(options);
}
