#pragma once

#include "HostOptions.h"

// `crackhost replay LOGFILE...`: runs the module over existing log lines in
// a private root under the manual clock and prints what it sends. Every
// input line is consumed, merged messages leave before the module stops,
// and the same input and options give the same output bytes on every run.
// Nothing outside the private root is written; it is removed at the end.
// Runs on the main thread, before any other thread exists.
class CReplayCommand {
 public:
  CReplayCommand() = default;
  CReplayCommand(const CReplayCommand&) = delete;
  CReplayCommand& operator=(const CReplayCommand&) = delete;

  // Runs the command and returns the exit status: 0 when every line was
  // replayed; 2 for an input, sshd configuration, output or log file that
  // cannot be read or opened; 1 when the module could not be loaded or
  // started or the output could not be written; 128 plus the signal's
  // number after SIGINT, SIGTERM or SIGHUP, once the module is stopped.
  int Run(const stHostOptions& options);
};
