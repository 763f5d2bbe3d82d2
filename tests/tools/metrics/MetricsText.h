#pragma once

#include <cstdlib>
#include <map>
#include <string>

// The samples of a text exposition: each series as written
// ("name{label=\"value\",...}") to its value. Comment lines are left out.
inline std::map<std::string, double> MetricSamples(const std::string& strText) {
  std::map<std::string, double> mapSamples;
  size_t nStart = 0;
  while (nStart < strText.size()) {
    size_t nEnd = strText.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strText.size();
    std::string strLine = strText.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    size_t nSpace = strLine.rfind(' ');
    if (strLine.empty() || strLine[0] == '#' || nSpace == std::string::npos) continue;
    mapSamples[strLine.substr(0, nSpace)] = strtod(strLine.c_str() + nSpace + 1, nullptr);
  }
  return mapSamples;
}
