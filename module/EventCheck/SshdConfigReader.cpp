/*
 * Reads an sshd configuration file in one pass and takes three things from it: the listening
 * ports, the limit of authentication attempts and the log level. Read does the work and the two
 * ReadPorts forms copy parts of its result. Ports are collected by matching text anywhere in the
 * file, while the other two settings come from the first matching keyword ahead of a "Match" line.
 * Read therefore keeps separate end conditions for them and goes on until the ports are full and
 * both settings are settled, or the file ends. Nothing is remembered between calls.
 */
#include "EventCheck/SshdConfigReader.h"

#include <vector>

#include "vek/FileInfo.h"
#include "vek/FileUtil.h"
#include "vek/StringUtil.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The first word of a trimmed line, as sshd splits it: up to a blank or "=".
std::string Keyword(const std::string& strLine, size_t& nValue) {
  // For "MaxAuthTries = 4" nEnd stops at 12, the blank after the keyword, and nValue moves over
  // the blank, the "=" and the next blank to 15, where the "4" stands. With no value, nValue ends
  // at the size of the line.
  size_t nEnd = 0;
  while (nEnd < strLine.size() && !IsBlank(strLine[nEnd]) && strLine[nEnd] != '=') ++nEnd;
  nValue = nEnd;
  while (nValue < strLine.size() && IsBlank(strLine[nValue])) ++nValue;
  // One "=" is passed over; a second one would become the start of the value.
  if (nValue < strLine.size() && strLine[nValue] == '=') ++nValue;
  while (nValue < strLine.size() && IsBlank(strLine[nValue])) ++nValue;
  std::string strKeyword = strLine.substr(0, nEnd);
  // Lower-cased by ASCII range, so the result does not depend on the locale. ReadGlobal compares
  // with lower-case names.
  for (char& c : strKeyword) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strKeyword;
}

enum LineKind { kOtherLine, kMatchLine, kMaxAuthTriesLine, kLogLevelLine };

// The word after a keyword: up to the next blank.
std::string ValueWord(const std::string& strLine, size_t nValue) {
  size_t nEnd = nValue;
  while (nEnd < strLine.size() && !IsBlank(strLine[nEnd])) ++nEnd;
  // nValue may equal the size of the line, for a keyword without a value; substr then gives an
  // empty word.
  return strLine.substr(nValue, nEnd - nValue);
}

// What a trimmed line says of the global settings read here: a "Match"
// line ends them; the first "MaxAuthTries" line is sshd's value, good or
// not, and sets `nMaxAuthTries` when it is a number in range; the first
// "LogLevel" line sets `strLogLevel` when it names a level.
LineKind ReadGlobal(const std::string& strLine, int& nMaxAuthTries, std::string& strLogLevel) {
  size_t nValue = 0;
  const std::string strKeyword = Keyword(strLine, nValue);
  if (strKeyword == "match") return kMatchLine;
  if (strKeyword == "loglevel") {
    std::string strLevel = ValueWord(strLine, nValue);
    for (char& c : strLevel) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // A word that is not in the list leaves strLogLevel as the caller passed it. The line still
    // counts as a LogLevel line, so a later good one does not replace it.
    for (const char* pszLevel :
         {"QUIET", "FATAL", "ERROR", "INFO", "VERBOSE", "DEBUG", "DEBUG1", "DEBUG2", "DEBUG3"}) {
      if (strLevel == pszLevel) strLogLevel = strLevel;
    }
    return kLogLevelLine;
  }
  if (strKeyword != "maxauthtries") return kOtherLine;
  bool bOk = false;
  long nNumber = vek::CStringUtil::StringToInt(ValueWord(strLine, nValue), &bOk, 10);
  // The number stays a long until the range is checked, so the cast to int cannot cut it. 0 and
  // 1001 both leave nMaxAuthTries as it came.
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
  stSshdConfig config;
  const bool bFound = Read(strPath, config, strProblem);
  // Copied whatever Read returned: after a failure config holds the defaults, so the caller gets
  // "22" and not the values of an earlier call.
  strPort = config.strPort;
  strPortList = config.strPortList;
  nMaxAuthTries = config.nMaxAuthTries;
  return bFound;
}

bool CSshdConfigReader::Read(const std::string& strPath, stSshdConfig& config,
                             std::string& strProblem) {
  config = stSshdConfig();
  strProblem.clear();
  vek::stFileStatus status;
  if (!vek::CFileInfo(strPath).status(status)) return false;
  // Tested before anything is loaded. The same limit goes to ReadFullFile, since the file can grow
  // after its status was taken.
  if (status.nSize > kMaxFileSize) {
    strProblem = strPath + " not read: larger than " + std::to_string(kMaxFileSize) + " bytes";
    return false;
  }
  std::string strContent;
  if (!vek::CFileUtil::ReadFullFile(strPath, strContent, kMaxFileSize)) {
    strProblem = strPath + " cannot be read";
    return false;
  }
  // Set before the parse, so a file that was read but names no port gives false with bRead true.
  config.bRead = true;
  int nCount = 0;
  size_t nStart = 0;
  // Each flag says that its setting is settled and later lines no longer change it. A "Match" line
  // settles both, set or not.
  bool bMaxAuthTriesDone = false;
  bool bLogLevelDone = false;
  // The count is checked before each line and a line is always finished, so
  // with one port per line one more than kMaxPorts is collected.
  while (nStart < strContent.size() &&
         (nCount <= kMaxPorts || !bMaxAuthTriesDone || !bLogLevelDone)) {
    size_t nEnd = strContent.find('\n', nStart);
    // The last line may lack a newline. nStart then becomes the size plus 1, which ends the loop.
    if (nEnd == std::string::npos) nEnd = strContent.size();
    const std::string strRaw = strContent.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    if (strRaw.empty()) continue;
    std::string strLine = vek::CStringUtil::stringTrimmed(strRaw);
    if (!strLine.empty() && strLine[0] == '#') continue;
    if (!bMaxAuthTriesDone || !bLogLevelDone) {
      // ReadGlobal writes to copies, because it does not know which setting is already settled.
      // With "MaxAuthTries 3", then "MaxAuthTries 9" and no LogLevel yet, the 9 lands in the copy
      // and is dropped.
      int nMaxAuthTries = config.nMaxAuthTries;
      std::string strLogLevel = config.strLogLevel;
      switch (ReadGlobal(strLine, nMaxAuthTries, strLogLevel)) {
        case kMatchLine:
          bMaxAuthTriesDone = true;
          bLogLevelDone = true;
          break;
        case kMaxAuthTriesLine:
          if (!bMaxAuthTriesDone) config.nMaxAuthTries = nMaxAuthTries;
          bMaxAuthTriesDone = true;
          break;
        case kLogLevelLine:
          if (!bLogLevelDone) config.strLogLevel = strLogLevel;
          bLogLevelDone = true;
          break;
        case kOtherLine:
          break;
      }
    }
    // The loop can go on for the two settings alone after the ports are full; such lines add no
    // port.
    if (nCount > kMaxPorts) continue;
    // A cheap test ahead of the split. "XPort 80" passes it, but gives no field equal to "Port"
    // below and so adds nothing.
    size_t nKeyword = strLine.find("Port ");
    if (nKeyword == std::string::npos ||
        strLine.substr(0, nKeyword).find('#') != std::string::npos) {
      continue;
    }
    std::vector<std::string> vecFields = vek::CStringUtil::stringSplit(
        vek::CStringUtil::stringReplace(strLine, "\t", " "), " ", false);
    for (size_t i = 0; i + 1 < vecFields.size(); ++i) {
      if (vecFields[i] != "Port") continue;
      // The first port found replaces the default, which must not stay in the list. "Port 2200"
      // followed by "Port 22" gives strPort "2200" and the list "2200,22".
      if (nCount == 0) {
        config.strPort = vecFields[i + 1];
        config.strPortList.clear();
      }
      ++nCount;
      if (!config.strPortList.empty()) config.strPortList += ",";
      config.strPortList += vecFields[i + 1];
    }
  }
  return nCount > 0;
}

std::string CSshdConfigReader::LogLevelNote(const std::string& strLogLevel) {
  // Levels are compared in upper case, the form Read stores. VERBOSE, the DEBUG levels and unknown
  // words fall through to the empty note.
  if (strLogLevel == "INFO") {
    return "sshd logs at LogLevel INFO: a key it refuses is not logged unless it is the "
           "connection's last attempt, so a spray of fewer keys than MaxAuthTries counts once per "
           "connection; LogLevel VERBOSE makes every key tried countable";
  }
  if (strLogLevel == "QUIET" || strLogLevel == "FATAL" || strLogLevel == "ERROR") {
    return "sshd logs at LogLevel " + strLogLevel +
           ": it writes no failed login, so none can be counted; LogLevel INFO logs them, "
           "VERBOSE every key tried";
  }
  return "";
}
