/*
 * Builds the list of login logs to monitor from the syslog configurations and the default
 * directory. DiscoverLoginLogs drives the other functions and merges their results through
 * AddOnce, which keeps the first occurrence and so the order of discovery. The finders write their
 * output argument only on success.
 */
#include "EventCheck/LoginLogDiscovery.h"

#include <algorithm>

#include "vek/DirCom.h"
#include "vek/FileInfo.h"
#include "EventCheck/SyslogConfReader.h"

namespace {

void AddOnce(std::vector<std::string>& vecItems, const std::string& strItem) {
  if (std::find(vecItems.begin(), vecItems.end(), strItem) == vecItems.end()) {
    vecItems.push_back(strItem);
  }
}

}  // namespace

bool FindConfiguredLogFile(const std::string& strConfPath, std::string& strFile,
                           std::vector<std::string>& vecProblems) {
  // A local result keeps strFile unchanged even if the reader writes to its output before failing.
  std::string strFound;
  if (!CSyslogConfReader::FindAuthprivFile(strConfPath, strFound, vecProblems) ||
      strFound.empty()) {
    return false;
  }
  strFile = strFound;
  return true;
}

bool FindConfiguredLogDir(const std::string& strConfPath, std::string& strDir,
                          std::vector<std::string>& vecProblems) {
  std::string strFile;
  if (!FindConfiguredLogFile(strConfPath, strFile, vecProblems)) return false;
  vek::CFileInfo info(strFile);
  if (!info.exists()) return false;
  strDir = info.GetParentDir();
  return true;
}

std::vector<std::string> LoginLogsInDir(const std::string& strDir) {
  vek::CDirCom dir(strDir);
  return {dir.absoluteFilePath("secure"), dir.absoluteFilePath("auth.log")};
}

std::vector<std::string> DefaultLoginLogs() {
  if (!vek::CFileInfo::exists(kDefaultLogDir)) return {};
  return LoginLogsInDir(kDefaultLogDir);
}

std::vector<std::string> DiscoverLoginLogs(std::vector<std::string>& vecProblems) {
  // Both loops below read the configurations, so one problem can be reported twice; it is gathered
  // here and reduced before reaching the caller.
  std::vector<std::string> vecFound;
  std::vector<std::string> vecAll;
  std::vector<std::string> vecLogs;
  std::string strFile;
  for (const char* pszConf : kSyslogConfPaths) {
    if (FindConfiguredLogFile(pszConf, strFile, vecFound)) AddOnce(vecLogs, strFile);
  }
  std::string strDir;
  for (const char* pszConf : kSyslogConfPaths) {
    if (FindConfiguredLogDir(pszConf, strDir, vecFound)) {
      for (const std::string& strLog : LoginLogsInDir(strDir)) AddOnce(vecLogs, strLog);
      // Only the first configuration whose log file exists supplies a directory; a missing file
      // lets the next one try.
      break;
    }
  }
  for (const std::string& strLog : DefaultLoginLogs()) AddOnce(vecLogs, strLog);
  for (const std::string& strProblem : vecFound) AddOnce(vecAll, strProblem);
  // Entries the caller already had are kept and not compared with the new ones.
  vecProblems.insert(vecProblems.end(), vecAll.begin(), vecAll.end());
  return vecLogs;
}
