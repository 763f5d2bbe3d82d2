#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "agent/LoginAttemptFeed.h"
#include "agent/MissedLineFeed.h"
#include "agent/MsgTransmit.h"
#include "agent/MtIntf.h"
#include "vek/LogMessage.h"
#include "vek/ProcessUtil.h"

namespace vek {

// The host that whatever runs the module outside an agent sets up around it:
// crackhost, the tests, the benchmarks and the fuzz targets. Each part is
// set by a call of its own, before the module starts:
//   - the filesystem root, a private directory made here or a given one;
//   - the application directory, and the state directory;
//   - the host singletons (switch store, configuration-handler registry,
//     tick clock): the very instances that a module loaded with dlopen
//     reaches, since they live in the host library;
//   - a fixed process list, and a fixed answer of who writes which file;
//   - the sinks: messages, exception notices, log lines, and an observer
//     of login attempts;
//   - a login log whose lines the host feeds;
//   - the manual clock.
//
// Restore (and the destructor) undoes every part this object set and
// nothing else: the sinks are reset first, so no callback runs afterwards,
// then the line feed, the clock, the process list and the writers, the
// state and the application directory, the
// singletons (in the reverse order of their creation) and last the root (a
// private one removed with everything in it). So several harnesses may
// live at once as long as no two set the same part. Restore only after the
// module is released.
//
// Set-up and Restore are for one thread; the sinks are called from any
// thread, one call at a time per sink.
class CHostHarness {
 public:
  CHostHarness() = default;
  ~CHostHarness() { Restore(); }
  CHostHarness(const CHostHarness&) = delete;
  CHostHarness& operator=(const CHostHarness&) = delete;

  // Makes a fresh directory "<prefix>.XXXXXX" under $TMPDIR (else /tmp)
  // and resolves every absolute path the module opens into it. True with
  // RootDir() set; false with `strError` set to one line and nothing made.
  bool MakePrivateRoot(const std::string& strPrefix, std::string& strError);
  // Resolves absolute paths under `strRoot` ("/" or empty: the real root).
  // The directory is not removed; a private root made before still is.
  void SetRoot(const std::string& strRoot);
  // The root directory on disk: the private or given one, empty when none
  // was set.
  const std::string& RootDir() const { return m_strRoot; }
  // Where `strPath`, a path the module sees ("/var/log/secure"; a relative
  // one counts from the root), lives on disk.
  std::string RealPath(const std::string& strPath) const;

  // Files under the root, by the paths the module sees. Each is true when it
  // did what it says. WriteFile creates or replaces the file and AppendFile
  // appends to it (creating it), both making the parent directories;
  // ReadFile sets `strContent` to the whole file (left as it was on false);
  // MakeDir makes the directory and its parents; RemovePath removes a file
  // or a directory with everything in it (true when nothing is left there);
  // Rename renames a file or directory, as a rotation does.
  bool WriteFile(const std::string& strPath, const std::string& strContent) const;
  bool AppendFile(const std::string& strPath, const std::string& strContent) const;
  bool ReadFile(const std::string& strPath, std::string& strContent) const;
  bool MakeDir(const std::string& strPath) const;
  bool RemovePath(const std::string& strPath) const;
  bool Rename(const std::string& strFrom, const std::string& strTo) const;

  // Where the module finds conf/crack_config (see CToolUtil). Restored to
  // the default (the executable's directory) by Restore.
  void SetApplicationDir(const std::string& strDir);
  // A setting of the module given in place of its settings file's (see
  // CToolUtil::SetSettingOverride). Taken back by Restore.
  void SetModuleSetting(const std::string& strKey, const std::string& strValue);

  // Where the module keeps its state (see CStateDir); an empty text keeps
  // none. Restore brings back the directory that was set before.
  void SetStateDir(const std::string& strDir);

  // Creates the host singletons: the switch store, the configuration
  // handler registry and the tick clock, in that order (one more holder of
  // each that exists already).
  void CreateSingletons();

  // Makes the process list this fixed one instead of /proc's.
  void SetProcessList(const std::map<long, std::string>& mapProcesses);
  // A host whose syslog daemon runs: init and rsyslogd.
  static std::map<long, std::string> SyslogHostProcesses();
  // Makes the processes that write files (see
  // CProcessUtil::FindFileWriter) these instead of what /proc says.
  void SetFileWriters(const std::vector<stFileWriter>& vecWriters);
  // The rsyslogd of SyslogHostProcesses writing /var/log/auth.log and
  // /var/log/secure.
  static std::vector<stFileWriter> SyslogHostWriters();

  // Where messages given to the transmit service go.
  void SetMessageSink(CMsgTransmit::MessageSink sink);
  // Where exception notices go.
  void SetNoticeSink(CMtIntf::NoticeSink sink);
  // Who observes the login attempts the module counts (see
  // CLoginAttemptFeed).
  void SetAttemptObserver(CLoginAttemptFeed::Observer observer);
  // Who observes sshd's messages that no form took (see CMissedLineFeed).
  void SetMissedLineObserver(CMissedLineFeed::Observer observer);
  // Where log lines go, and the most detailed level that reaches `sink`;
  // Restore brings back the level that was set before.
  void SetLogSink(CLogMessage::LogSink sink, int nMaxLevel);

  // Makes the module take the lines of the login log at `strPath` (as the
  // module names it) from the host's line feed (see CLogLineFeed), which the
  // caller then fills, instead of from the file.
  void FeedLoginLog(const std::string& strPath);

  // Runs the host layer on the manual clock from wall time `tStartEpoch`
  // (see CClockControl). Call it before any timer or thread of the module
  // exists.
  void UseManualClock(time_t tStartEpoch);

  // Undoes every part set so far, in the order given above; the harness
  // can then be set up again.
  void Restore();

 private:
  std::string m_strRoot;         // the root on disk, empty when none was set
  std::string m_strPrivateRoot;  // the directory to remove, when one was made
  bool m_bAppDir = false;
  std::vector<std::string> m_vecSettings;  // the keys given with SetModuleSetting
  bool m_bStateDir = false;
  std::string m_strOldStateDir;    // the state directory before SetStateDir
  bool m_bOldStateDirSet = false;  // ...and whether one was set, not the default
  int m_nSingletons = 0;           // how many times CreateSingletons was called
  bool m_bProcessList = false;
  bool m_bFileWriters = false;
  bool m_bMessageSink = false;
  bool m_bNoticeSink = false;
  bool m_bAttemptObserver = false;
  bool m_bMissedObserver = false;
  bool m_bLogSink = false;
  bool m_bFeed = false;
  int m_nOldMaxLevel = 0;  // the logger's level before SetLogSink
  bool m_bManualClock = false;
};

}  // namespace vek
