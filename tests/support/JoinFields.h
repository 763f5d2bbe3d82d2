#pragma once

#include <string>
#include <vector>

// The pieces joined by "|", for comparing capture lists in one assertion.
inline std::string JoinFields(const std::vector<std::string>& vecParts) {
  std::string strJoined;
  for (size_t i = 0; i < vecParts.size(); ++i) {
    if (i != 0) strJoined += "|";
    strJoined += vecParts[i];
  }
  return strJoined;
}
