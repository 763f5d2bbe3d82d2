#include "vek/ProcessUtil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "vek/MutexLockUtil.h"

namespace vek {

namespace {

// Reads up to 4 KiB of a /proc file; the list always looks at the real /proc,
// whatever the file system root.
bool ReadProcFile(const std::string& strPath, std::string& strContent) {
  strContent.clear();
  int nFd;
  do {
    nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  } while (nFd < 0 && errno == EINTR);
  if (nFd < 0) return false;
  char szBuffer[4096];
  bool bOk = true;
  while (strContent.size() < sizeof(szBuffer)) {
    ssize_t nRead = read(nFd, szBuffer, sizeof(szBuffer) - strContent.size());
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) bOk = false;
    if (nRead <= 0) break;
    strContent.append(szBuffer, static_cast<size_t>(nRead));
  }
  close(nFd);
  return bOk;
}

bool ParsePid(const char* pszName, long& nPid) {
  if (*pszName == '\0') return false;
  long nValue = 0;
  for (const char* p = pszName; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || nValue > 100000000) return false;
    nValue = nValue * 10 + (*p - '0');
  }
  nPid = nValue;
  return true;
}

bool ReadShortName(const std::string& strDir, std::string& strName) {
  if (!ReadProcFile(strDir + "/comm", strName)) return false;
  while (!strName.empty() && strName.back() == '\n') strName.pop_back();
  return true;
}

bool ReadCommand(const std::string& strDir, std::string& strName) {
  std::string strCmdline;
  if (ReadProcFile(strDir + "/cmdline", strCmdline)) {
    strName = strCmdline.substr(0, strCmdline.find('\0'));
    if (!strName.empty()) return true;
  }
  return ReadShortName(strDir, strName);  // kernel threads and zombies
}

}  // namespace

std::map<long, std::string> CProcessUtil::GetProcessList(int nNameMode, int nOption) {
  {
    CMutexLockUtil guard(&m_lock);
    if (m_bFixed) return m_mapFixed;
  }
  std::map<long, std::string> mapProcesses;
  DIR* pDir = opendir("/proc");
  if (pDir == nullptr) return mapProcesses;
  while (struct dirent* pEntry = readdir(pDir)) {
    long nPid = 0;
    if (!ParsePid(pEntry->d_name, nPid)) continue;
    std::string strDir = std::string("/proc/") + pEntry->d_name;
    std::string strName;
    bool bOk = nNameMode == 1 ? ReadCommand(strDir, strName) : ReadShortName(strDir, strName);
    // A process that ended while the list was read is left out.
    if (bOk) mapProcesses[nPid] = strName;
  }
  closedir(pDir);
  return mapProcesses;
}

void CProcessUtil::SetFixedProcessList(const std::map<long, std::string>& mapProcesses) {
  CMutexLockUtil guard(&m_lock);
  m_bFixed = true;
  m_mapFixed = mapProcesses;
}

void CProcessUtil::UseSystemProcessList() {
  CMutexLockUtil guard(&m_lock);
  m_bFixed = false;
  m_mapFixed.clear();
}

CProcessUtil* GetProcessUtil() {
  static CProcessUtil* const s_pUtil = new CProcessUtil();
  return s_pUtil;
}

}  // namespace vek
