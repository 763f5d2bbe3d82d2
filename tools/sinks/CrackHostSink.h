#pragma once

#include <string>

#include "agent/LoginAttemptFeed.h"

// One output of crackhost: it receives what the module hands the host (its
// messages and exception notices), the login attempts the module counts,
// and the end of every tick. Each output is one implementation, registered
// with CSinkFanOut before the module starts; the fan-out passes every call
// to every registered sink, in the order of registration. Every method has
// an empty default, so a sink overrides only what it acts on.
//
// Threads:
// - OnMessage, OnNotice and OnLoginAttempt come from the module's threads
//   (the parse tick on the timer thread, the report thread, the thread that
//   stops the module), each under the lock of the host service that
//   delivers it. Calls of one kind come one at a time; calls of different
//   kinds, and Flush, may run at the same time, so a sink guards what they
//   share. They must return soon: keep, count or queue what came, and leave
//   every wait (a disk, a pipe, a child process, the network) to a thread of
//   the sink's own behind a bounded queue. They may write log lines
//   (vek::CLogMessage); they must not call into the module or the harness.
// - Flush comes at the end of each round of timer callbacks (each parse
//   tick): on the timer thread under the real clock, on the main thread
//   after each Advance under the manual clock, and at the stop. It is the
//   moment to hand on what the tick gathered; the same rule against waits
//   holds.
// - Stop comes once, on the main thread, after the module has stopped
//   working: nothing more arrives but the flushes of the stop. A sink ends
//   its threads there, finishing or dropping what still waits within a
//   bounded time.
class ICrackHostSink {
 public:
  virtual ~ICrackHostSink() = default;

  // One message as the module sent it: its type ("T_MSG_WARN") and its JSON
  // body, exactly as written.
  virtual void OnMessage(const std::string& strType, const std::string& strBody) {}

  // One exception notice: its name ("sys_login_config_error") and code.
  virtual void OnNotice(const std::string& strName, unsigned long nCode) {}

  // True when the sink acts on login attempts: the fan-out observes the
  // module's attempts only when a sink wants them, since the module skips
  // building them when nobody does. Asked once, when the fan-out is
  // connected.
  virtual bool WantsLoginAttempts() const { return false; }

  // One login attempt the module counted, or a connection sshd refused.
  // Only when WantsLoginAttempts.
  virtual void OnLoginAttempt(const stLoginAttemptEvent& event) {}

  // True when the sink acts on sshd's messages that no form of the module
  // took (see CMissedLineFeed), which the module then looks for. Asked
  // once, when the fan-out is connected.
  virtual bool WantsMissedLines() const { return false; }

  // One such message, from the same threads as OnLoginAttempt. Only when
  // WantsMissedLines.
  virtual void OnMissedLine(const std::string& strMessage) {}

  // The end of a tick, and of the stop.
  virtual void Flush() {}

  // The module has stopped; see above.
  virtual void Stop() {}
};
