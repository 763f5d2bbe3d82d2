/*
 * Walks a syslog configuration depth first, in the order in which its lines and includes stand,
 * until an authpriv rule names an absolute file, and appends that path to the caller's string.
 * FindAuthprivFile starts ReadConf at depth 0; ReadConf and FollowInclude then call each other
 * down the includes, sharing one stReading that holds the limits, the loop check and the problems.
 * A rule's action goes through GatherBlock and BlockFile when it is an action(...) block, else
 * through JoinFields and LegacyFile. A rule or include that cannot be used is recorded as a
 * problem and the search goes on, so problems may accompany a found file.
 */
#include "EventCheck/SyslogConfReader.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "vek/DirCom.h"
#include "vek/FileInfo.h"
#include "vek/FileUtil.h"
#include "vek/StringUtil.h"

namespace {

// Searched for as a case-sensitive substring, so a combined selector such as "auth,authpriv.*"
// matches too.
const char kFacility[] = "authpriv";

const size_t kMaxProblems = 32;

// The state of one FindAuthprivFile call.
struct stReading {
  // Not owned, and null until the caller sets it; AddProblem dereferences it unchecked.
  std::vector<std::string>* pProblems;
  size_t nMoreProblems = 0;           // found beyond kMaxProblems
  // Paths as spelled. A file that was read to its end without a rule is not read again when a
  // second include names it.
  std::set<std::string> setRead;      // every file read so far
  // Tells a loop, which is reported, from a harmless second include, which is not.
  std::vector<std::string> vecChain;  // the files being read, outermost first
  int nFiles = 0;
};

void AddProblem(stReading& reading, const std::string& strProblem) {
  if (reading.pProblems->size() < kMaxProblems) {
    reading.pProblems->push_back(strProblem);
  } else {
    ++reading.nMoreProblems;
  }
}

// `nLine` is an index from 0 and the text counts from 1: index 0 of "/etc/syslog.conf" gives
// "/etc/syslog.conf:1: ".
std::string Where(const std::string& strFile, size_t nLine) {
  return strFile + ":" + std::to_string(nLine + 1) + ": ";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when `strText` at `nAt` begins with the lower-case word `pszWord`,
// letters compared without regard to case.
bool WordAt(const std::string& strText, size_t nAt, const char* pszWord) {
  // Only the text is lowered, so a capital in `pszWord` could never match. A text that ends before
  // the word does is no match.
  for (size_t i = 0; pszWord[i] != '\0'; ++i, ++nAt) {
    if (nAt >= strText.size() ||
        std::tolower(static_cast<unsigned char>(strText[nAt])) != pszWord[i]) {
      return false;
    }
  }
  return true;
}

// The offset of the "(" that follows `pszWord` and optional blanks at the
// start of `strText`, or npos.
size_t BlockOpen(const std::string& strText, const char* pszWord) {
  // "include(" gives 7 and "include (" gives 8; "includes(" gives npos, because after the word
  // only blanks may precede the bracket.
  if (!WordAt(strText, 0, pszWord)) return std::string::npos;
  size_t nAt = std::char_traits<char>::length(pszWord);
  while (nAt < strText.size() && IsBlank(strText[nAt])) ++nAt;
  return nAt < strText.size() && strText[nAt] == '(' ? nAt : std::string::npos;
}

// The text between the "(" at `nOpen` of `strFirst` (line `nLine`, as it
// stands there) and its ")", which may come on a later line: quotes
// respected, "#" comments dropped, line ends kept as blanks. On success
// `nLine` is the line of the ")".
bool GatherBlock(const std::string& strFirst, const std::vector<std::string>& vecLines,
                 size_t& nLine, size_t nOpen, std::string& strBlock) {
  strBlock.clear();
  int nDepth = 0;
  char cQuote = '\0';
  const size_t nFirst = nLine;
  for (size_t nAt = nOpen; nLine < vecLines.size();) {
    // `nOpen` is an offset into `strFirst`, which the caller has trimmed or cut, so the first line
    // must not be taken from `vecLines`.
    const std::string& strText = nLine == nFirst ? strFirst : vecLines[nLine];
    if (nAt >= strText.size()) {
      // The first line counts: a block may spread over kMaxBlockLines lines at most, which keeps
      // an unclosed bracket from swallowing the whole file.
      if (nLine + 1 - nFirst >= static_cast<size_t>(CSyslogConfReader::kMaxBlockLines)) break;
      ++nLine;
      nAt = 0;
      strBlock += ' ';
      continue;
    }
    char c = strText[nAt++];
    if (cQuote != '\0') {
      strBlock += c;
      // The backslash is kept along with the character after it, so that an escaped quote does not
      // end the value here; ParseParams removes the backslash later.
      if (c == '\\' && nAt < strText.size()) {
        strBlock += strText[nAt++];
      } else if (c == cQuote) {
        cQuote = '\0';
      }
      continue;
    }
    // Reached only outside quotes. Moving to the end of the line makes the next round go on with
    // the following line.
    if (c == '#') {
      nAt = strText.size();
      continue;
    }
    if (c == '"' || c == '\'') cQuote = c;
    // The outermost brackets are left out and inner ones copied: "(a(b))" goes to depth 1, 2, 1, 0
    // and yields "a(b)".
    if (c == '(' && nDepth++ == 0) continue;
    if (c == ')' && --nDepth == 0) return true;
    strBlock += c;
  }
  return false;
}

// The name="value" parameters of a block, names in lower case. False, with
// `strWhy`, when the text is not such a list.
bool ParseParams(const std::string& strBlock, std::map<std::string, std::string>& mapParams,
                 std::string& strWhy) {
  size_t nAt = 0;
  for (;;) {
    while (nAt < strBlock.size() && IsBlank(strBlock[nAt])) ++nAt;
    // The text may end only here, before a name, so an empty block is a valid list without
    // parameters.
    if (nAt == strBlock.size()) return true;
    std::string strName;
    while (nAt < strBlock.size() &&
           (std::isalnum(static_cast<unsigned char>(strBlock[nAt])) || strBlock[nAt] == '_' ||
            strBlock[nAt] == '.' || strBlock[nAt] == '-')) {
      strName += static_cast<char>(std::tolower(static_cast<unsigned char>(strBlock[nAt++])));
    }
    while (nAt < strBlock.size() && IsBlank(strBlock[nAt])) ++nAt;
    if (strName.empty() || nAt == strBlock.size() || strBlock[nAt] != '=') {
      strWhy = "not a list of name=\"value\" parameters";
      return false;
    }
    ++nAt;
    while (nAt < strBlock.size() && IsBlank(strBlock[nAt])) ++nAt;
    if (nAt == strBlock.size() || (strBlock[nAt] != '"' && strBlock[nAt] != '\'')) {
      strWhy = "parameter " + strName + " has no quoted value";
      return false;
    }
    const char cQuote = strBlock[nAt++];
    std::string strValue;
    bool bClosed = false;
    while (nAt < strBlock.size()) {
      char c = strBlock[nAt++];
      // An escaped character is taken literally, whatever it is: \" becomes a plain quote within
      // the value.
      if (c == '\\' && nAt < strBlock.size()) {
        strValue += strBlock[nAt++];
      } else if (c == cQuote) {
        bClosed = true;
        break;
      } else {
        strValue += c;
      }
    }
    if (!bClosed) {
      strWhy = "parameter " + strName + " has an unclosed value";
      return false;
    }
    // A name given twice keeps its last value.
    mapParams[strName] = strValue;
  }
}

bool HasWildcard(const std::string& strPattern) {
  return strPattern.find_first_of("*?[") != std::string::npos;
}

// The fields of a legacy action joined: "\ " is a blank of the path,
// other blanks between fields are dropped.
std::string JoinFields(const std::vector<std::string>& vecFields, size_t nFirst) {
  // The fields "/var/log/my\" and "log" become "/var/log/my log": the backslash that ends a field
  // is overwritten by the blank it stood for.
  std::string strAction;
  for (size_t i = nFirst; i < vecFields.size(); ++i) {
    strAction += vecFields[i];
    if (i + 1 < vecFields.size() && !strAction.empty() && strAction.back() == '\\') {
      strAction.back() = ' ';
    }
  }
  return vek::CStringUtil::stringTrimmed(strAction);
}

// The file of a legacy action text; false, with `strWhy`, when it names none.
bool LegacyFile(std::string strAction, std::string& strFile, std::string& strWhy) {
  if (strAction.empty()) {
    strWhy = "authpriv rule without an action";
    return false;
  }
  // Kept for the messages, since the steps below cut the text: "-/var/log/secure;fmt" ends as
  // "/var/log/secure".
  const std::string strAsWritten = strAction;
  if (strAction[0] == '-') strAction.erase(0, 1);  // written without a sync
  size_t nTemplate = strAction.find(';');
  if (nTemplate != std::string::npos) strAction.erase(nTemplate);
  if (!strAction.empty() && strAction[0] == '?') {
    strWhy = "authpriv action writes a file named by a template, not monitored: " + strAsWritten;
    return false;
  }
  // Turns away remote hosts, pipes and user lists, which do not begin with a slash, and also a
  // lone "/".
  if (strAction.size() < 2 || strAction[0] != '/') {
    strWhy = "authpriv action is not a file, not monitored: " + strAsWritten;
    return false;
  }
  strFile = strAction;
  return true;
}

// The file of an action(...) block; false, with `strWhy`, when it names none.
bool BlockFile(const std::string& strBlock, std::string& strFile, std::string& strWhy) {
  std::map<std::string, std::string> mapParams;
  if (!ParseParams(strBlock, mapParams, strWhy)) {
    strWhy = "authpriv action(...) not understood (" + strWhy + "), not monitored";
    return false;
  }
  // Indexing the map adds an empty entry for a missing type, so such a block is refused here and
  // its message shows type="".
  if (!vek::CStringUtil::stringEqual(mapParams["type"], "omfile", true)) {
    strWhy = "authpriv action(type=\"" + mapParams["type"] + "\") is not a file, not monitored";
    return false;
  }
  const std::string strPath = mapParams["file"];
  if (strPath.size() < 2 || strPath[0] != '/') {
    strWhy = mapParams.count("dynafile") != 0
                 ? "authpriv action writes a file named by a template, not monitored"
                 : "authpriv action(type=\"omfile\") names no absolute file, not monitored";
    return false;
  }
  strFile = strPath;
  return true;
}

// Declared ahead because it and FollowInclude call each other. `strFile` is appended to only when
// the result is true.
bool ReadConf(const std::string& strPath, int nDepth, stReading& reading, std::string& strFile);

// Reads the files an include names, in order, until one has the rule.
bool FollowInclude(const std::string& strFrom, size_t nLine, const std::string& strPattern,
                   bool bRequired, int nDepth, stReading& reading, std::string& strFile) {
  if (strPattern.empty()) {
    AddProblem(reading, Where(strFrom, nLine) + "include without a file");
    return false;
  }
  // A relative pattern is resolved against the directory of the file holding the include, not the
  // working directory.
  std::string strFull = strPattern;
  if (strFull[0] != '/') {
    strFull = vek::CDirCom(vek::CFileInfo(strFrom).GetParentDir()).absoluteFilePath(strFull);
  }
  // `nDepth` belongs to the including file, 0 for the outermost. A file at depth kMaxDepth is
  // still read, but its own includes are not followed.
  if (nDepth + 1 > CSyslogConfReader::kMaxDepth) {
    AddProblem(reading,
               Where(strFrom, nLine) + "include of " + strFull + " nested too deep, not followed");
    return false;
  }
  std::vector<std::string> vecMatches;
  // Plain paths go through Glob as well. The order of the matches matters, because the first file
  // with a usable rule ends the search.
  vek::CDirCom::Glob(strFull, vecMatches, CSyslogConfReader::kMaxFiles);
  std::vector<std::string> vecFiles;
  for (const std::string& strMatch : vecMatches) {
    if (!vek::CFileUtil::IsDir(strMatch)) {
      vecFiles.push_back(strMatch);
      continue;
    }
    // A matched directory stands for the regular files directly in it; names beginning with a dot
    // are skipped and subdirectories are not entered.
    vek::CDirCom dir(strMatch);
    std::vector<std::string> vecNames;
    dir.entryList(vecNames, CSyslogConfReader::kMaxFiles);
    for (const std::string& strName : vecNames) {
      if (strName[0] == '.') continue;
      std::string strInDir = dir.absoluteFilePath(strName);
      if (vek::CFileUtil::IsFile(strInDir)) vecFiles.push_back(strInDir);
    }
  }
  if (vecFiles.empty()) {
    // A wildcard that matches nothing is normal, as is a missing optional file, so neither is
    // reported.
    if (bRequired && !HasWildcard(strFull)) {
      AddProblem(reading, Where(strFrom, nLine) + "included file " + strFull + " not found");
    }
    return false;
  }
  for (const std::string& strInclude : vecFiles) {
    // Must come before ReadConf, which would skip the file silently as already read. If a includes
    // b and b includes a, the chain is a, b when a turns up again.
    if (std::find(reading.vecChain.begin(), reading.vecChain.end(), strInclude) !=
        reading.vecChain.end()) {
      // Only this file is skipped: the pattern's others are still read, in their place.
      AddProblem(reading,
                 Where(strFrom, nLine) + "include of " + strInclude + " loops, not followed");
      continue;
    }
    if (ReadConf(strInclude, nDepth + 1, reading, strFile)) return true;
  }
  return false;
}

bool ReadConf(const std::string& strPath, int nDepth, stReading& reading, std::string& strFile) {
  if (reading.setRead.count(strPath) != 0) return false;  // read before: no rule there
  if (reading.nFiles >= CSyslogConfReader::kMaxFiles) {
    AddProblem(reading, strPath + ": not read, more than " +
                            std::to_string(CSyslogConfReader::kMaxFiles) + " files included");
    return false;
  }
  vek::CFileInfo info(strPath);
  // Silent, since the outermost configuration may well not exist on a host.
  if (!info.exists()) return false;
  if (info.size() > CSyslogConfReader::kMaxFileSize) {
    AddProblem(reading, strPath + ": not read, larger than " +
                            std::to_string(CSyslogConfReader::kMaxFileSize) + " bytes");
    return false;
  }
  std::string strContent;
  if (!vek::CFileUtil::ReadFullFile(strPath, strContent, CSyslogConfReader::kMaxFileSize)) {
    // An unreadable outermost file gives the caller just false; only included files are reported.
    if (nDepth > 0) AddProblem(reading, strPath + ": cannot be read");
    return false;
  }
  // Counted only after a successful read, so missing, oversized or unreadable files use up none of
  // the limit.
  ++reading.nFiles;
  reading.setRead.insert(strPath);
  // Paired with the pop_back at the end. Leave the loop below through `bFound`, not by a return,
  // or the chain keeps a file that is no longer being read.
  reading.vecChain.push_back(strPath);
  // Blank lines have to stay in the list, because the messages derive line numbers from the index.
  const std::vector<std::string> vecLines = vek::CStringUtil::stringSplit(strContent, "\n", true);
  bool bFound = false;
  for (size_t nLine = 0; nLine < vecLines.size() && !bFound; ++nLine) {
    // GatherBlock moves `nLine` on to a later line, while the messages should name the line where
    // the rule or include begins.
    const size_t nRuleLine = nLine;
    std::string strLine = vek::CStringUtil::stringTrimmed(vecLines[nLine]);
    if (strLine.empty() || strLine[0] == '#') continue;

    // The word is 14 characters long, so offset 14 must hold a blank. As the line is trimmed,
    // something then follows that blank, and it is the pattern.
    if (WordAt(strLine, 0, "$includeconfig") && strLine.size() > 14 && IsBlank(strLine[14])) {
      bFound =
          FollowInclude(strPath, nRuleLine, vek::CStringUtil::stringTrimmed(strLine.substr(14)),
                        true, nDepth, reading, strFile);
      continue;
    }
    size_t nOpen = BlockOpen(strLine, "include");
    if (nOpen != std::string::npos) {
      std::string strBlock;
      std::map<std::string, std::string> mapParams;
      std::string strWhy;
      if (!GatherBlock(strLine, vecLines, nLine, nOpen, strBlock)) {
        AddProblem(reading, Where(strPath, nRuleLine) + "include( not closed, not followed");
      } else if (!ParseParams(strBlock, mapParams, strWhy)) {
        AddProblem(reading, Where(strPath, nRuleLine) + "include(...) not understood (" + strWhy +
                                "), not followed");
      } else if (mapParams.count("file") == 0) {
        AddProblem(reading, Where(strPath, nRuleLine) + "include(...) without file=, not followed");
      } else {
        // A missing mode counts as required.
        bool bRequired = !vek::CStringUtil::stringEqual(mapParams["mode"], "optional", true);
        bFound = FollowInclude(strPath, nRuleLine, mapParams["file"], bRequired, nDepth, reading,
                               strFile);
      }
      continue;
    }

    size_t nFacility = strLine.find(kFacility);
    if (nFacility == std::string::npos) continue;
    // Catch-all rules exclude the facility with "authpriv.none".
    if (strLine.find("none") != std::string::npos) continue;
    // A "#" before the facility means that it is only mentioned in a comment.
    if (strLine.substr(0, nFacility).find('#') != std::string::npos) continue;
    const std::string strSpaced = vek::CStringUtil::stringReplace(strLine, "\t", " ");
    std::vector<std::string> vecFields = vek::CStringUtil::stringSplit(strSpaced, " ", false);
    // The facility must stand in the selector: "local7.* /var/log/authpriv.log" passes the search
    // above but is no authpriv rule.
    if (vecFields.empty() || vecFields[0].find(kFacility) == std::string::npos) continue;

    // The line is trimmed: the selector is where it begins.
    const std::string strRest =
        vek::CStringUtil::stringTrimmed(strSpaced.substr(vecFields[0].size()));
    std::string strWhy;
    // The offset refers to `strRest`, so that same string, not the full line, goes to GatherBlock
    // as its first line.
    size_t nAction = BlockOpen(strRest, "action");
    if (nAction != std::string::npos) {
      std::string strBlock;
      if (!GatherBlock(strRest, vecLines, nLine, nAction, strBlock)) {
        AddProblem(reading, Where(strPath, nRuleLine) + "authpriv action( not closed within " +
                                std::to_string(CSyslogConfReader::kMaxBlockLines) +
                                " lines, not monitored");
        continue;
      }
      std::string strFound;
      if (BlockFile(strBlock, strFound, strWhy)) {
        strFile += strFound;
        bFound = true;
      } else {
        // Not the end of the search: a later authpriv rule may still name a file.
        AddProblem(reading, Where(strPath, nRuleLine) + strWhy);
      }
      continue;
    }
    std::string strFound;
    if (LegacyFile(JoinFields(vecFields, 1), strFound, strWhy)) {
      strFile += strFound;
      bFound = true;
    } else {
      // With "authpriv.* @loghost" followed by "authpriv.* /var/log/secure", the first is recorded
      // here and the second supplies the path.
      AddProblem(reading, Where(strPath, nRuleLine) + strWhy);
    }
  }
  reading.vecChain.pop_back();
  return bFound;
}

}  // namespace

bool CSyslogConfReader::FindAuthprivFile(const std::string& strConfPath, std::string& strFile,
                                         std::vector<std::string>& vecProblems) {
  // A file of a million bad rules says so in a bounded number of lines.
  std::vector<std::string> vecFound;
  // Collecting in a list of its own makes the limit apply to this call alone, whatever
  // `vecProblems` already holds. With the closing summary, at most 33 entries are added.
  stReading reading;
  reading.pProblems = &vecFound;
  bool bFound = ReadConf(strConfPath, 0, reading, strFile);
  vecProblems.insert(vecProblems.end(), vecFound.begin(), vecFound.end());
  if (reading.nMoreProblems > 0) {
    vecProblems.push_back(std::to_string(reading.nMoreProblems) + " more problems in " +
                          strConfPath + " and its includes");
  }
  return bFound;
}
