#pragma once

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "HostOptions.h"
#include "HostOutput.h"

class CProgressLine;

// What crackhost sets up around the module: the filesystem root, the
// application directory, the log destination, the host singletons, and the
// sinks that write messages and notices to the output. Create it before the
// module is loaded and destroy it after the module is released; the sinks
// are reset and the singletons removed on destruction. Used from the main
// thread; the sinks it installs are called from any thread.
class CHostEnvironment {
 public:
  CHostEnvironment() = default;
  ~CHostEnvironment();
  CHostEnvironment(const CHostEnvironment&) = delete;
  CHostEnvironment& operator=(const CHostEnvironment&) = delete;

  // Sets everything up from `options`, with `options.strRoot` as the
  // filesystem root. True when everything is in place; false with `strError`
  // set (an output or log file that cannot be opened).
  bool Setup(const stHostOptions& options, std::string& strError);

  // Lets log lines written to standard error and output lines written to a
  // terminal erase the progress line first. `pProgress` must outlive this
  // object, or be unset with null before it goes.
  void SetProgressLine(CProgressLine* pProgress);

  // Makes the switch store hold exactly these switches (a later entry of a
  // key wins) and tells the registered handlers, as the agent does when its
  // server changes them. Handlers run on the calling thread.
  void DeliverSwitches(const std::vector<HostSwitch>& vecSwitches);

  // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so threads
  // started afterwards inherit them blocked, and returns that set of signals.
  static sigset_t BlockStopSignals();

  // The module library to load: --module, else the one installed with this
  // binary, else the one built with it.
  static std::string ModulePath(const stHostOptions& options);
  // The application directory when --app-dir is not given: the installed
  // module directory, else the build tree's.
  static std::string DefaultAppDir();

  CHostOutput& Output() { return m_output; }

 private:
  void WriteLogLine(int nLevel, const std::string& strFile, int nLine, const std::string& strText);

  CHostOutput m_output;
  FILE* m_pLogFile = nullptr;  // standard error unless --log was given
  bool m_bOwnsLogFile = false;
  bool m_bFlushLogLines = true;  // each log line written at once
  time_t m_tLogTime = 0;         // the second m_strLogTime shows
  std::string m_strLogTime;
  bool m_bSingletons = false;
  std::atomic<CProgressLine*> m_pProgress{nullptr};
};
