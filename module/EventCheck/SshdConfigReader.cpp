#include "EventCheck/SshdConfigReader.h"

#include <vector>

#include "vek/FileInfo.h"
#include "vek/FileUtil.h"
#include "vek/StringUtil.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The first word of a trimmed line, as sshd splits it: up to a blank or "=".
std::string Keyword(const std::string& strLine, size_t& nValue) {
  size_t nEnd = 0;
  while (nEnd < strLine.size() && !IsBlank(strLine[nEnd]) && strLine[nEnd] != '=') ++nEnd;
  nValue = nEnd;
  while (nValue < strLine.size() && IsBlank(strLine[nValue])) ++nValue;
  if (nValue < strLine.size() && strLine[nValue] == '=') ++nValue;
  while (nValue < strLine.size() && IsBlank(strLine[nValue])) ++nValue;
  std::string strKeyword = strLine.substr(0, nEnd);
  for (char& c : strKeyword) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strKeyword;
}

enum LineKind { kOtherLine, kMatchLine, kMaxAuthTriesLine };

// What a trimmed line says of the global limit of attempts: a "Match" line
// ends the global settings; the first "MaxAuthTries" line is sshd's value,
// good or not, and sets `nMaxAuthTries` when it is a number in range.
LineKind ReadMaxAuthTries(const std::string& strLine, int& nMaxAuthTries) {
  size_t nValue = 0;
  const std::string strKeyword = Keyword(strLine, nValue);
  if (strKeyword == "match") return kMatchLine;
  if (strKeyword != "maxauthtries") return kOtherLine;
  size_t nEnd = nValue;
  while (nEnd < strLine.size() && !IsBlank(strLine[nEnd])) ++nEnd;
  bool bOk = false;
  long nNumber = vek::CStringUtil::StringToInt(strLine.substr(nValue, nEnd - nValue), &bOk, 10);
  if (bOk && nNumber >= 1 && nNumber <= CSshdConfigReader::kMaxAuthTriesLimit) {
    nMaxAuthTries = static_cast<int>(nNumber);
  }
  return kMaxAuthTriesLine;
}

}  // namespace

bool CSshdConfigReader::ReadPorts(const std::string& strPath, std::string& strPort,
                                  std::string& strPortList, std::string& strProblem) {
  int nMaxAuthTries = kDefaultMaxAuthTries;
  return ReadPorts(strPath, strPort, strPortList, nMaxAuthTries, strProblem);
}

bool CSshdConfigReader::ReadPorts(const std::string& strPath, std::string& strPort,
                                  std::string& strPortList, int& nMaxAuthTries,
                                  std::string& strProblem) {
  nMaxAuthTries = kDefaultMaxAuthTries;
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
  bool bMaxAuthTriesDone = false;
  // The count is checked before each line and a line is always finished, so
  // with one port per line one more than kMaxPorts is collected.
  while (nStart < strContent.size() && (nCount <= kMaxPorts || !bMaxAuthTriesDone)) {
    size_t nEnd = strContent.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strContent.size();
    const std::string strRaw = strContent.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (strRaw.empty()) continue;
    std::string strLine = vek::CStringUtil::stringTrimmed(strRaw);
    if (!strLine.empty() && strLine[0] == '#') continue;
    if (!bMaxAuthTriesDone && ReadMaxAuthTries(strLine, nMaxAuthTries) != kOtherLine) {
      bMaxAuthTriesDone = true;
    }
    if (nCount > kMaxPorts) continue;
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
