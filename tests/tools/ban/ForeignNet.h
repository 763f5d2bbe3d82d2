#pragma once

#include <string>
#include <vector>

#include "ban/IgnoreList.h"
#include "ban/NetPrefix.h"

// The first of the documentation and shared /24 networks ("198.51.100",
// "203.0.113", "192.0.2", "100.64.201") that holds none of this machine's
// own addresses (which are never banned), as its first three octets; empty
// when every one does. False, with `strWhy`, when the own addresses cannot
// be read.
inline bool FindForeignNet(std::string& strNet, std::string& strWhy) {
  strNet.clear();
  CIgnoreList own{std::vector<CNetPrefix>()};
  if (!own.ReadOwnAddresses(strWhy)) return false;
  for (const char* pszNet : {"198.51.100", "203.0.113", "192.0.2", "100.64.201"}) {
    CNetPrefix net;
    CNetPrefix::Parse(std::string(pszNet) + ".0/24", net);
    if (!own.Overlaps(net, strWhy)) {
      strNet = pszNet;
      break;
    }
  }
  return true;
}
