#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vek/JournalReader.h"
#include "HostOptions.h"
#include "MonitorCommand.h"
#include "ReplayCommand.h"
#include "ban/BanCommands.h"
#include "ban/BanConfig.h"
#include "ban/NftFirewall.h"

namespace {

// Opens /dev/null on each of descriptors 0 to 2 that is closed, so that no
// file opened later takes its number and receives what is meant for the
// standard streams. Returns whether standard output was closed.
bool FillClosedStandardDescriptors() {
  bool bStdoutClosed = false;
  for (int nFd = 0; nFd <= 2; ++nFd) {
    if (fcntl(nFd, F_GETFD) != -1 || errno != EBADF) continue;
    if (nFd == STDOUT_FILENO) bStdoutClosed = true;
    // The lowest free descriptor is this one: the ones below are open.
    int nNull = open("/dev/null", nFd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (nNull >= 0 && nNull != nFd) close(nNull);
  }
  return bStdoutClosed;
}

int RunBanCommandOf(const stHostOptions& options) {
  stBanCommand command;
  command.strCommand = options.strCommand;
  command.strStateDir = StateDirOf(options);
  command.bConfigGiven = !options.strConfig.empty();
  command.strConfig = command.bConfigGiven ? options.strConfig : kDefaultBanConfigPath;
  command.bJson = options.bJson;
  command.strTarget = options.strTarget;
  command.strFor = options.strFor;
  CNftFirewall firewall;
  std::string strOut, strErr;
  int nStatus = RunBanCommand(command, &firewall, strOut, strErr);
  fputs(strOut.c_str(), stdout);
  if (!strErr.empty()) fprintf(stderr, "crackhost: %s\n", strErr.c_str());
  return nStatus;
}

}  // namespace

int main(int argc, char** argv) {
  bool bStdoutClosed = FillClosedStandardDescriptors();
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
  if (options.bVersion) {
    fputs(HostVersion().c_str(), stdout);
    return kExitDone;
  }
  if (bStdoutClosed && (options.strOutput.empty() || options.strOutput == "-")) {
    fputs("crackhost: standard output is closed; give --output FILE for the messages\n", stderr);
    return kExitUsage;
  }
  if (IsBanCommand(options.strCommand)) return RunBanCommandOf(options);
  // Before the module starts: its journal source opens the collected
  // journals instead of this machine's.
  vek::CJournalReader::SetCollectorMode(options.bJournalRemote);
  if (options.strCommand == "run") return CMonitorCommand().Run(options);
  return CReplayCommand().Run(options);
}
