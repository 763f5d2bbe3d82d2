/*
 * Sets up a controlled host for modules and takes it down again: a root directory with files in
 * it, singletons, fixed process lists, sinks, observers and a clock. The setters mostly change
 * state outside this object and note that they did, by a flag, a count or a saved value; Restore
 * goes by these notes to undo them. The file helpers work on the real file system through
 * RealPath, so set the root first: with none set, they act on the machine's own paths.
 */
#include "vek/HostHarness.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/LogLineFeed.h"
#include "agent/TarvoControl.h"
#include "vek/ClockControl.h"
#include "vek/FileSystemRoot.h"
#include "vek/GetTickClock.h"
#include "vek/ProcessUtil.h"
#include "vek/StateDir.h"
#include "vek/ToolUtil.h"

namespace vek {

namespace {

bool MakeParentDirs(const std::string& strRealPath) {
  std::error_code error;
  // A directory that already exists is no error here, though the call then returns false; that is
  // why the error code decides.
  std::filesystem::create_directories(std::filesystem::path(strRealPath).parent_path(), error);
  return !error;
}

bool WriteRealFile(const std::string& strRealPath, const std::string& strContent,
                   std::ios::openmode eMode) {
  if (!MakeParentDirs(strRealPath)) return false;
  std::ofstream out(strRealPath, std::ios::binary | eMode);
  out.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
  // Closing writes out what is still buffered, so a full disk may show only now; the state is
  // tested after it.
  out.close();
  return !out.fail();
}

}  // namespace

bool CHostHarness::MakePrivateRoot(const std::string& strPrefix, std::string& strError) {
  const char* pszTmp = getenv("TMPDIR");
  std::string strTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") +
                            "/" + strPrefix + ".XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer that ends
  // in a NUL.
  std::vector<char> vecTemplate(strTemplate.begin(), strTemplate.end());
  vecTemplate.push_back('\0');
  if (mkdtemp(vecTemplate.data()) == nullptr) {
    strError = "cannot make a private root from " + strTemplate + ": " + strerror(errno);
    return false;
  }
  // The earlier private root is deleted only once the new one exists: a failed call leaves the old
  // root in use.
  if (!m_strPrivateRoot.empty()) {
    std::error_code error;
    std::filesystem::remove_all(m_strPrivateRoot, error);
  }
  m_strPrivateRoot = vecTemplate.data();
  SetRoot(m_strPrivateRoot);
  return true;
}

void CHostHarness::SetRoot(const std::string& strRoot) {
  // An empty root is stored as "/", because a non-empty m_strRoot also tells Restore that a root
  // was set.
  m_strRoot = strRoot.empty() ? "/" : strRoot;
  CFileSystemRoot::Set(m_strRoot);
}

// With the root "/tmp/r", both "/etc/x" and "etc/x" give "/tmp/r/etc/x". The root "/" becomes an
// empty base, which avoids a double slash at the front.
std::string CHostHarness::RealPath(const std::string& strPath) const {
  std::string strBase = m_strRoot == "/" ? "" : m_strRoot;
  if (!strPath.empty() && strPath[0] == '/') return strBase + strPath;
  return strBase + "/" + strPath;
}

bool CHostHarness::WriteFile(const std::string& strPath, const std::string& strContent) const {
  return WriteRealFile(RealPath(strPath), strContent, std::ios::trunc);
}

bool CHostHarness::AppendFile(const std::string& strPath, const std::string& strContent) const {
  return WriteRealFile(RealPath(strPath), strContent, std::ios::app);
}

bool CHostHarness::ReadFile(const std::string& strPath, std::string& strContent) const {
  std::ifstream in(RealPath(strPath), std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  // An empty file sets the fail bit of the output stream only, so it still counts as read and
  // gives an empty string.
  content << in.rdbuf();
  if (in.bad()) return false;
  strContent = content.str();
  return true;
}

bool CHostHarness::MakeDir(const std::string& strPath) const {
  std::error_code error;
  std::filesystem::create_directories(RealPath(strPath), error);
  return !error;
}

// A path that does not exist counts as removed; a directory goes with its whole content.
bool CHostHarness::RemovePath(const std::string& strPath) const {
  std::error_code error;
  std::filesystem::remove_all(RealPath(strPath), error);
  return !error;
}

// Unlike WriteFile, this makes no parent directories: the one that strTo lies in must exist.
bool CHostHarness::Rename(const std::string& strFrom, const std::string& strTo) const {
  std::error_code error;
  std::filesystem::rename(RealPath(strFrom), RealPath(strTo), error);
  return !error;
}

void CHostHarness::SetApplicationDir(const std::string& strDir) {
  CToolUtil::SetApplicationDirPath(strDir);
  m_bAppDir = true;
}

void CHostHarness::SetModuleSetting(const std::string& strKey, const std::string& strValue) {
  CToolUtil::SetSettingOverride(strKey, strValue);
  // The key is kept so that Restore can set its override back to an empty value.
  m_vecSettings.push_back(strKey);
}

void CHostHarness::SetStateDir(const std::string& strDir) {
  // Only the first call saves the old state; a second one would save the harness's own directory.
  // The default path is remembered as a flag, so that Restore returns to the default itself and
  // not to a fixed copy of its text.
  if (!m_bStateDir) {
    m_bOldStateDirSet = !CStateDir::IsDefaultPath();
    m_strOldStateDir = m_bOldStateDirSet ? CStateDir::GetPath() : "";
  }
  CStateDir::SetPath(strDir);
  m_bStateDir = true;
}

void CHostHarness::CreateSingletons() {
  CSingleton<CTarvoControl>::NewInstance();
  CSingleton<CConfMsgHandlerMgr>::NewInstance();
  CSingleton<CGetTickClock>::NewInstance();
  // Counted rather than flagged, so that Restore makes one round of RemoveInstance calls for each
  // call made here.
  ++m_nSingletons;
}

void CHostHarness::SetProcessList(const std::map<long, std::string>& mapProcesses) {
  GetProcessUtil()->SetFixedProcessList(mapProcesses);
  m_bProcessList = true;
}

std::map<long, std::string> CHostHarness::SyslogHostProcesses() {
  return {{1, "/sbin/init"}, {310, "/usr/sbin/rsyslogd"}};
}

void CHostHarness::SetFileWriters(const std::vector<stFileWriter>& vecWriters) {
  GetProcessUtil()->SetFixedFileWriters(vecWriters);
  m_bFileWriters = true;
}

// Process 310 is the rsyslogd of SyslogHostProcesses, so the two lists fit together when both are
// set.
std::vector<stFileWriter> CHostHarness::SyslogHostWriters() {
  return {{310, "/usr/sbin/rsyslogd", "/var/log/auth.log"},
          {310, "/usr/sbin/rsyslogd", "/var/log/secure"}};
}

void CHostHarness::SetMessageSink(CMsgTransmit::MessageSink sink) {
  GetMsgTransmitInstance()->SetSink(std::move(sink));
  m_bMessageSink = true;
}

void CHostHarness::SetNoticeSink(CMtIntf::NoticeSink sink) {
  CMtIntf::SetSink(std::move(sink));
  m_bNoticeSink = true;
}

void CHostHarness::SetAttemptObserver(CLoginAttemptFeed::Observer observer) {
  GetLoginAttemptFeedInstance()->SetObserver(std::move(observer));
  m_bAttemptObserver = true;
}

void CHostHarness::SetMissedLineObserver(CMissedLineFeed::Observer observer) {
  GetMissedLineFeedInstance()->SetObserver(std::move(observer));
  m_bMissedObserver = true;
}

void CHostHarness::SetLogSink(CLogMessage::LogSink sink, int nMaxLevel) {
  CLogMessage* pLog = CLogMessage::GetInstance();
  // Only the first call saves the level; a later one would take the harness's own level for the
  // old one.
  if (!m_bLogSink) m_nOldMaxLevel = pLog->GetMaxLevel();
  pLog->SetMaxLevel(nMaxLevel);
  pLog->SetSink(std::move(sink));
  m_bLogSink = true;
}

void CHostHarness::FeedLoginLog(const std::string& strPath) {
  GetLogLineFeedInstance()->FeedPath(strPath);
  m_bFeed = true;
}

void CHostHarness::UseManualClock(time_t tStartEpoch) {
  CClockControl::UseManualClock(tStartEpoch);
  m_bManualClock = true;
}

// Undoes what was set and clears each note as it goes, so a second call does nothing and the
// harness can be set up anew. Sinks and observers are detached before the singletons are removed.
void CHostHarness::Restore() {
  if (m_bMessageSink) GetMsgTransmitInstance()->SetSink(nullptr);
  if (m_bNoticeSink) CMtIntf::SetSink(nullptr);
  if (m_bAttemptObserver) GetLoginAttemptFeedInstance()->SetObserver(nullptr);
  if (m_bMissedObserver) GetMissedLineFeedInstance()->SetObserver(nullptr);
  m_bMissedObserver = false;
  if (m_bLogSink) {
    CLogMessage::GetInstance()->SetSink(nullptr);
    CLogMessage::GetInstance()->SetMaxLevel(m_nOldMaxLevel);
  }
  m_bMessageSink = m_bNoticeSink = m_bAttemptObserver = m_bLogSink = false;
  if (m_bFeed) GetLogLineFeedInstance()->FeedPath("");
  m_bFeed = false;
  if (m_bManualClock) CClockControl::UseRealClock();
  m_bManualClock = false;
  if (m_bProcessList) GetProcessUtil()->UseSystemProcessList();
  m_bProcessList = false;
  if (m_bFileWriters) GetProcessUtil()->UseSystemFileWriters();
  m_bFileWriters = false;
  if (m_bStateDir) {
    if (m_bOldStateDirSet) {
      CStateDir::SetPath(m_strOldStateDir);
    } else {
      CStateDir::UseDefaultPath();
    }
  }
  m_bStateDir = false;
  if (m_bAppDir) CToolUtil::SetApplicationDirPath("");
  m_bAppDir = false;
  for (const std::string& strKey : m_vecSettings) CToolUtil::SetSettingOverride(strKey, "");
  m_vecSettings.clear();
  // Removes in the reverse order of CreateSingletons, once for each time it ran.
  for (; m_nSingletons > 0; --m_nSingletons) {
    CSingleton<CGetTickClock>::RemoveInstance();
    CSingleton<CConfMsgHandlerMgr>::RemoveInstance();
    CSingleton<CTarvoControl>::RemoveInstance();
  }
  // The resolver is moved off the private root before that directory is deleted.
  if (!m_strRoot.empty()) CFileSystemRoot::Set("/");
  m_strRoot.clear();
  if (!m_strPrivateRoot.empty()) {
    std::error_code error;
    std::filesystem::remove_all(m_strPrivateRoot, error);
  }
  m_strPrivateRoot.clear();
}

}  // namespace vek
