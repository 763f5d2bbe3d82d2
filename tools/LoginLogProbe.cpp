#include "LoginLogProbe.h"

#include <grp.h>
#include <sys/stat.h>

#include "vek/FileCom.h"
#include "vek/FileInfo.h"
#include "vek/FileSystemRoot.h"
#include "vek/FileUtil.h"
#include "vek/JournalReader.h"
#include "vek/ProcessUtil.h"
#include "EventCheck/LoginLogDiscovery.h"

namespace {

std::string JoinPaths(const std::vector<std::string>& vecPaths) {
  std::string strJoined;
  for (size_t i = 0; i < vecPaths.size(); ++i) {
    if (i > 0) strJoined += (i + 1 == vecPaths.size()) ? " and " : ", ";
    strJoined += vecPaths[i];
  }
  return strJoined;
}

// What would let this user read the file: its group, when the group may
// read it and is not root's.
std::string ReadAdvice(const std::string& strPath) {
  struct stat st;
  if (stat(vek::CFileSystemRoot::Resolve(strPath).c_str(), &st) == 0 &&
      (st.st_mode & S_IRGRP) != 0 && st.st_gid != 0) {
    struct group grp;
    struct group* pFound = nullptr;
    char szBuffer[4096];
    if (getgrgid_r(st.st_gid, &grp, szBuffer, sizeof(szBuffer), &pFound) == 0 &&
        pFound != nullptr) {
      return std::string("run as root or add the user to group ") + pFound->gr_name;
    }
  }
  return "run as root";
}

}  // namespace

std::vector<std::string> CandidateLoginLogs() {
  std::vector<std::string> vecProblems;  // the module logs them
  return DiscoverLoginLogs(vecProblems);
}

bool FindLoginLogProblem(std::string& strProblem) {
  strProblem.clear();
  std::vector<std::string> vecCandidates = CandidateLoginLogs();
  std::vector<std::string> vecUnreadable;
  bool bAnyExists = false;
  for (const std::string& strPath : vecCandidates) {
    if (!vek::CFileInfo::exists(strPath)) continue;
    bAnyExists = true;
    vek::CFileCom file(strPath);
    if (!file.open(vek::CFileCom::FileComOpenRead)) vecUnreadable.push_back(strPath);
  }
  if (!bAnyExists) {
    std::string strLooked = vecCandidates.empty() ? std::string("no syslog rule names one and ") +
                                                        kDefaultLogDir + " does not exist"
                                                  : "looked for " + JoinPaths(vecCandidates);
    strProblem =
        "no login log found (" + strLooked + "); sshd logins will not be seen until one appears";
    return true;
  }
  if (vecUnreadable.empty()) return false;
  strProblem = JoinPaths(vecUnreadable) + (vecUnreadable.size() == 1 ? " exists" : " exist") +
               " but cannot be read by this user (" + ReadAdvice(vecUnreadable[0]) + ")";
  return true;
}

bool FindFollowedSource(std::string& strText) {
  std::vector<std::string> vecExisting;
  for (const std::string& strPath : CandidateLoginLogs()) {
    if (vek::CFileInfo::exists(strPath)) vecExisting.push_back(strPath);
  }
  bool bDaemon = false;
  for (const auto& process : vek::GetProcessUtil()->GetProcessList(1, 0)) {
    if (IsSyslogDaemon(process.second)) bDaemon = true;
  }
  if (!vecExisting.empty() && bDaemon) {
    strText = "following the login log files " + JoinPaths(vecExisting);
    return false;
  }
  if (vek::CJournalReader::SystemJournalReadable()) {
    strText = vek::CJournalReader::CollectorMode()
                  ? "following the journals collected in /var/log/journal/remote (no syslog "
                    "daemon writes a login log)"
                  : "following the systemd journal (no syslog daemon writes a login log)";
    return true;
  }
  strText = "following the login log files";
  if (!vecExisting.empty()) strText += " " + JoinPaths(vecExisting) + " (no syslog daemon runs)";
  if (vek::CFileInfo::exists("/var/log/journal") || vek::CFileInfo::exists("/run/log/journal")) {
    strText +=
        "; the systemd journal has no file that this user can read (run as root or add the "
        "user to group systemd-journal)";
  }
  return false;
}
