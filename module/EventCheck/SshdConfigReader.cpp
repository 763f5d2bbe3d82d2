#include "EventCheck/SshdConfigReader.h"

#include <vector>

#include "vek/FileInfo.h"
#include "vek/FileUtil.h"
#include "vek/StringUtil.h"

bool CSshdConfigReader::ReadPorts(const std::string& strPath, std::string& strPort,
                                  std::string& strPortList, std::string& strProblem) {
  strPort = "22";
  strPortList = "22";
  strProblem.clear();
  vek::stFileStatus status;
  if (!vek::CFileInfo(strPath).status(status)) return false;
  if (status.nSize > kMaxFileSize) {
    strProblem = strPath + " not read: larger than " + std::to_string(kMaxFileSize) + " bytes";
    return false;
  }
  std::string strContent;
  if (!vek::CFileUtil::ReadFullFile(strPath, strContent, kMaxFileSize)) {
    strProblem = strPath + " cannot be read";
    return false;
  }
  int nCount = 0;
  size_t nStart = 0;
  // The count is checked before each line and a line is always finished, so
  // with one port per line one more than kMaxPorts is collected.
  while (nStart < strContent.size() && nCount <= kMaxPorts) {
    size_t nEnd = strContent.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strContent.size();
    const std::string strRaw = strContent.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (strRaw.empty()) continue;
    std::string strLine = vek::CStringUtil::stringTrimmed(strRaw);
    if (!strLine.empty() && strLine[0] == '#') continue;
    size_t nKeyword = strLine.find("Port ");
    if (nKeyword == std::string::npos ||
        strLine.substr(0, nKeyword).find('#') != std::string::npos) {
      continue;
    }
    std::vector<std::string> vecFields = vek::CStringUtil::stringSplit(
        vek::CStringUtil::stringReplace(strLine, "\t", " "), " ", false);
    for (size_t i = 0; i + 1 < vecFields.size(); ++i) {
      if (vecFields[i] != "Port") continue;
      if (nCount == 0) {
        strPort = vecFields[i + 1];
        strPortList.clear();
      }
      ++nCount;
      if (!strPortList.empty()) strPortList += ",";
      strPortList += vecFields[i + 1];
    }
  }
  return nCount > 0;
}
