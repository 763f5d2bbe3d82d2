/*
 * Tells the operator where sshd logins will be read from and what may keep them from being seen,
 * each answer being a bool plus one line of text. The questions share no state, so their order
 * does not matter. Two of them start from CandidateLoginLogs: one opens every existing candidate
 * to test reading, the other weighs the files against the systemd journal. ReadAdvice and
 * JoinPaths shape the wording.
 */
#include "LoginLogProbe.h"

#include <grp.h>
#include <sys/stat.h>

#include "vek/FileCom.h"
#include "vek/FileInfo.h"
#include "vek/FileSystemRoot.h"
#include "vek/FileUtil.h"
#include "vek/JournalReader.h"
#include "vek/ToolUtil.h"
#include "EventCheck/LoginLogDiscovery.h"
#include "EventCheck/LoginFeed.h"
#include "EventCheck/SshdConfigReader.h"

namespace {

std::string JoinPaths(const std::vector<std::string>& vecPaths) {
  std::string strJoined;
  for (size_t i = 0; i < vecPaths.size(); ++i) {
    // Three paths come out as "a, b and c", two as "a and b".
    if (i > 0) strJoined += (i + 1 == vecPaths.size()) ? " and " : ", ";
    strJoined += vecPaths[i];
  }
  return strJoined;
}

// What would let this user read the file: its group, when the group may
// read it and is not root's. Nothing for root, whom nothing would help.
std::string ReadAdvice(const std::string& strPath) {
  if (vek::CToolUtil::RunsAsRoot()) return "";
  struct stat st;
  if (stat(vek::CFileSystemRoot::Resolve(strPath).c_str(), &st) == 0 &&
      (st.st_mode & S_IRGRP) != 0 && st.st_gid != 0) {
    struct group grp;
    struct group* pFound = nullptr;
    char szBuffer[4096];
    // The lookup also fails when the group's entry does not fit the buffer, and pFound stays null
    // when no group has that number; both fall back to the root advice.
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
    // A missing candidate is no problem by itself; it matters when all of them are missing, which
    // bAnyExists tells below.
    if (!vek::CFileInfo::exists(strPath)) continue;
    bAnyExists = true;
    vek::CFileCom file(strPath);
    // Opening the file tests the access itself, which the mode bits alone would not settle.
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
  const std::string strAdvice = ReadAdvice(vecUnreadable[0]);
  strProblem = JoinPaths(vecUnreadable) + (vecUnreadable.size() == 1 ? " exists" : " exist") +
               " but cannot be read" +
               (strAdvice.empty() ? std::string() : " by this user (" + strAdvice + ")");
  return true;
}

bool FindFollowedSource(std::string& strText) {
  // In collector mode the login files are not examined at all, and false means that no collected
  // journal can be read.
  if (vek::CJournalReader::CollectorMode()) {
    const bool bReadable = vek::CJournalReader::SystemJournalReadable();
    strText = bReadable ? "following the journals collected in /var/log/journal/remote"
                        : "no collected journal can be read in /var/log/journal/remote";
    return bReadable;
  }
  const stLoginFilesFeed feed = ExamineLoginFiles(CandidateLoginLogs());
  const LoginReadWay eWay = DecideLoginReadWay(feed, vek::CJournalReader::SystemJournalReadable());
  strText = DescribeLoginReadWay(eWay, feed, vek::CToolUtil::RunsAsRoot());
  return eWay == kReadJournal;
}

bool FindSshdLogLevelNote(std::string& strNote) {
  CSshdConfigReader::stSshdConfig config;
  std::string strProblem;
  CSshdConfigReader::Read("/etc/ssh/sshd_config", config, strProblem);
  // A configuration that could not be read gives an empty note and so false; the reason in
  // strProblem is not passed on.
  strNote = config.bRead ? CSshdConfigReader::LogLevelNote(config.strLogLevel) : "";
  return !strNote.empty();
}
