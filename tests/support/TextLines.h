#pragma once

#include <string>
#include <vector>

// The lines of `strText`, without their line ends; a last line without one
// counts too.
inline std::vector<std::string> Lines(const std::string& strText) {
  std::vector<std::string> vecLines;
  size_t nStart = 0;
  while (nStart < strText.size()) {
    size_t nEnd = strText.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strText.size();
    vecLines.push_back(strText.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  return vecLines;
}

// How often `strPart` stands in `strText`, overlapping ones included.
inline size_t CountOf(const std::string& strText, const std::string& strPart) {
  size_t nCount = 0;
  for (size_t nAt = strText.find(strPart); nAt != std::string::npos;
       nAt = strText.find(strPart, nAt + 1)) {
    ++nCount;
  }
  return nCount;
}

// A failed password line of sshd with a classic stamp, line end included.
inline std::string FailedLine(const std::string& strIp, const std::string& strUser,
                              int nPid = 4242) {
  return "Mar  5 10:01:02 host sshd[" + std::to_string(nPid) + "]: Failed password for " + strUser +
         " from " + strIp + " port 50022 ssh2\n";
}
