#pragma once

#include "HostOptions.h"

// `crackhost run`: loads the module, starts it on the filesystem root,
// delivers the switches and monitors the login logs until SIGINT or SIGTERM;
// SIGHUP reopens the output and log files and re-reads the switches file and
// delivers the switches again. Said once on standard error when no login log
// exists or one cannot be read. With --on-warning, runs the hook for each
// warning (see CWarningHook); with --ban, bans in nftables the addresses
// whose attempts reach the [ban] settings (see CBanService). An output or
// log that cannot be written (a full disk, a stalled or gone reader) never
// holds detection back: lines wait, bounded, and what is dropped is counted
// in the log (see CLineWriter); SIGINT and SIGTERM end the run within a few
// seconds whatever the outputs do.
// Runs on the main thread, before any other thread exists.
class CMonitorCommand {
 public:
  CMonitorCommand() = default;
  CMonitorCommand(const CMonitorCommand&) = delete;
  CMonitorCommand& operator=(const CMonitorCommand&) = delete;

  // Runs the command and returns the exit status: 0 after a clean stop,
  // 1 when the module could not be loaded or started, 2 when the output or
  // log file cannot be opened or is a login log.
  int Run(const stHostOptions& options);
};
