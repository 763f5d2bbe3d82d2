/*
 * Lists running processes by id and name, and finds a process that has one of the given files open
 * for writing, both from /proc. Either query first checks under m_lock for a fixed answer and, if
 * one is set, uses it alone; otherwise it scans /proc without the lock. Processes may end during a
 * scan, so an entry that cannot be read is skipped and the scan goes on. The writer search
 * compares files by device and inode, not by path text.
 */
#include "vek/ProcessUtil.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <utility>

#include "vek/FileSystemRoot.h"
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
  // One read may return less than was asked for, so reading goes on to the end of the file, an
  // error or 4096 bytes; longer content is cut and still counts as success.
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
    // The limit is checked before the next digit is added: 100000000 may still grow to 1000000009,
    // and a further digit is refused, so the value fits even a 32-bit long.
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
    // Zero bytes separate the arguments, so "/bin/sh", zero, "-c" gives "/bin/sh".
    strName = strCmdline.substr(0, strCmdline.find('\0'));
    if (!strName.empty()) return true;
  }
  return ReadShortName(strDir, strName);  // kernel threads and zombies
}

// The target of a /proc link ("mnt:[4026531840]"); false when it cannot be
// read, with errno set.
bool ReadLink(const std::string& strPath, std::string& strTarget) {
  char szTarget[256];
  ssize_t nLength = readlink(strPath.c_str(), szTarget, sizeof(szTarget));
  if (nLength < 0) return false;
  // readlink writes no terminating zero, so the length it returns bounds the text.
  strTarget.assign(szTarget, static_cast<size_t>(nLength));
  return true;
}

// True when the process is a zombie (or dead): its state, the field after
// the command in parentheses, is Z or X.
bool IsDefunct(const std::string& strDir) {
  std::string strStat;
  if (!ReadProcFile(strDir + "/stat", strStat)) return true;  // gone
  // The command may itself contain parentheses, so the last one counts: "7 (a) b) S 1" gives state
  // S, two characters after it.
  size_t nClose = strStat.rfind(')');
  if (nClose == std::string::npos || nClose + 2 >= strStat.size()) return true;
  char cState = strStat[nClose + 2];
  return cState == 'Z' || cState == 'X';
}

// Whether the descriptor was opened for writing, by the flags of its
// fdinfo (octal).
bool OpenedForWriting(const std::string& strDir, const char* pszFd) {
  std::string strInfo;
  if (!ReadProcFile(strDir + "/fdinfo/" + pszFd, strInfo)) return false;
  size_t nAt = strInfo.find("flags:");
  if (nAt == std::string::npos) return false;
  nAt += 6;
  while (nAt < strInfo.size() && (strInfo[nAt] == ' ' || strInfo[nAt] == '\t')) ++nAt;
  long nFlags = 0;
  bool bDigits = false;
  for (; nAt < strInfo.size() && strInfo[nAt] >= '0' && strInfo[nAt] <= '7'; ++nAt) {
    nFlags = nFlags * 8 + (strInfo[nAt] - '0');
    bDigits = true;
  }
  // Only the access mode bits decide: octal 0100002 is read-write and gives true, 0100000 is
  // read-only and gives false.
  return bDigits && (nFlags & O_ACCMODE) != O_RDONLY;
}

using Identity = std::pair<dev_t, ino_t>;

// The index in `vecFiles` of the file one of the process's descriptors
// writes, or -1; `bUnseen` tells that its descriptors cannot be read.
int WrittenFile(const std::string& strDir, const std::vector<Identity>& vecFiles, bool& bUnseen) {
  bUnseen = false;
  std::string strFdDir = strDir + "/fd";
  DIR* pFds = opendir(strFdDir.c_str());
  if (pFds == nullptr) {
    // Only a refusal counts as unseen; a process that has ended meanwhile does not.
    bUnseen = errno == EACCES || errno == EPERM;
    return -1;
  }
  int nFound = -1;
  while (struct dirent* pEntry = readdir(pFds)) {
    if (pEntry->d_name[0] < '0' || pEntry->d_name[0] > '9') continue;
    struct stat st;
    // stat follows the /proc link to the open file itself, so a file renamed since it was opened
    // still matches.
    if (stat((strFdDir + "/" + pEntry->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    for (size_t i = 0; i < vecFiles.size(); ++i) {
      // The cheap comparison comes first, so fdinfo is read only for a descriptor of a wanted
      // file.
      if (vecFiles[i] == Identity(st.st_dev, st.st_ino) &&
          OpenedForWriting(strDir, pEntry->d_name)) {
        nFound = static_cast<int>(i);
        break;
      }
    }
    if (nFound >= 0) break;
  }
  closedir(pFds);
  return nFound;
}

}  // namespace

std::map<long, std::string> CProcessUtil::GetProcessList(int nNameMode, int nOption) {
  {
    CMutexLockUtil guard(&m_lock);
    // The flag decides, not the map: a fixed empty list is returned as empty.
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

// When this returns false, `writer` is unchanged, and `nUnseen` above zero means some processes
// could not be examined, so a writer may still exist. When a writer is found, the count covers
// only the processes before it.
bool CProcessUtil::FindFileWriter(const std::vector<std::string>& vecPaths, stFileWriter& writer,
                                  int& nUnseen) {
  nUnseen = 0;
  {
    CMutexLockUtil guard(&m_lock);
    if (m_bFixedWriters) {
      // The order of the fixed writers wins over that of the paths: with writers of /x then /y and
      // paths /y, /x, the writer of /x is returned.
      for (const stFileWriter& fixed : m_vecFixedWriters) {
        for (const std::string& strPath : vecPaths) {
          if (fixed.strPath == strPath) {
            writer = fixed;
            return true;
          }
        }
      }
      return false;
    }
  }
  std::vector<Identity> vecFiles;
  std::vector<std::string> vecNames;
  for (const std::string& strPath : vecPaths) {
    struct stat st;
    if (stat(CFileSystemRoot::Resolve(strPath).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // Both vectors grow together, because paths that are missing or not regular files are left
      // out: if the first of two is missing, index 0 means the second.
      vecFiles.emplace_back(st.st_dev, st.st_ino);
      vecNames.push_back(strPath);
    }
  }
  if (vecFiles.empty()) return false;
  std::string strOwnNamespace;
  if (!ReadLink("/proc/self/ns/mnt", strOwnNamespace)) return false;
  DIR* pDir = opendir("/proc");
  if (pDir == nullptr) return false;
  // Ascending ids, whatever order the directory gives.
  std::set<long> setPids;
  while (struct dirent* pEntry = readdir(pDir)) {
    long nPid = 0;
    if (ParsePid(pEntry->d_name, nPid)) setPids.insert(nPid);
  }
  closedir(pDir);
  // The lowest id with a match is returned.
  for (long nPid : setPids) {
    std::string strDir = "/proc/" + std::to_string(nPid);
    if (IsDefunct(strDir)) continue;
    std::string strNamespace;
    if (!ReadLink(strDir + "/ns/mnt", strNamespace)) {
      if (errno == EACCES || errno == EPERM) ++nUnseen;
      continue;
    }
    // Processes in another mount namespace are passed over without being counted in `nUnseen`.
    if (strNamespace != strOwnNamespace) continue;
    bool bUnseen = false;
    int nFile = WrittenFile(strDir, vecFiles, bUnseen);
    if (bUnseen) ++nUnseen;
    if (nFile < 0) continue;
    writer.nPid = nPid;
    writer.strPath = vecNames[static_cast<size_t>(nFile)];
    // A process whose name cannot be read is still reported, with an empty name.
    if (!ReadCommand(strDir, writer.strName)) writer.strName.clear();
    return true;
  }
  return false;
}

void CProcessUtil::SetFixedFileWriters(const std::vector<stFileWriter>& vecWriters) {
  CMutexLockUtil guard(&m_lock);
  // From here on FindFileWriter answers from this list alone, even when it is empty, until
  // UseSystemFileWriters is called.
  m_bFixedWriters = true;
  m_vecFixedWriters = vecWriters;
}

void CProcessUtil::UseSystemFileWriters() {
  CMutexLockUtil guard(&m_lock);
  m_bFixedWriters = false;
  m_vecFixedWriters.clear();
}

CProcessUtil* GetProcessUtil() {
  // Created on first use and not deleted, so the pointer stays valid until the process ends.
  static CProcessUtil* const s_pUtil = new CProcessUtil();
  return s_pUtil;
}

}  // namespace vek
