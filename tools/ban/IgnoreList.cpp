/*
 * Decides whether an address or prefix meets one that must not be banned, by searching the
 * configured, loopback and own addresses in that order. The own addresses stay empty until
 * ReadOwnAddresses or SetOwnAddresses fills them, so one of the two has to run before they count.
 * Covers and Overlaps share one search and differ only in the match; the first hit gives the
 * reason text.
 */
#include "ban/IgnoreList.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace {

std::vector<CNetPrefix> LoopbackAddresses() {
  std::vector<CNetPrefix> vecLoopback;
  for (const char* pszAddress : {"127.0.0.1", "::1"}) {
    CNetPrefix prefix;
    if (CNetPrefix::Parse(pszAddress, prefix)) vecLoopback.push_back(prefix);
  }
  return vecLoopback;
}

}  // namespace

// Only this constructor fills the loopback entries; a default-constructed list ignores nothing.
CIgnoreList::CIgnoreList(const std::vector<CNetPrefix>& vecConfigured)
    : m_vecConfigured(vecConfigured), m_vecLoopback(LoopbackAddresses()) {}

bool CIgnoreList::ReadOwnAddresses(std::string& strError) {
  struct ifaddrs* pList = nullptr;
  if (getifaddrs(&pList) != 0) {
    strError = std::string("cannot list this host's addresses: ") + strerror(errno);
    return false;
  }
  std::vector<CNetPrefix> vecOwn;
  for (struct ifaddrs* pEntry = pList; pEntry != nullptr; pEntry = pEntry->ifa_next) {
    // An interface may be listed without an address, and reading its family would then dereference
    // null.
    if (pEntry->ifa_addr == nullptr) continue;
    char szText[INET6_ADDRSTRLEN] = {};
    int nFamily = pEntry->ifa_addr->sa_family;
    const void* pBytes = nullptr;
    if (nFamily == AF_INET) {
      pBytes = &reinterpret_cast<const sockaddr_in*>(pEntry->ifa_addr)->sin_addr;
    } else if (nFamily == AF_INET6) {
      pBytes = &reinterpret_cast<const sockaddr_in6*>(pEntry->ifa_addr)->sin6_addr;
    } else {
      continue;
    }
    // Parsing the text gives a whole address, a /32 or /128. The interface's netmask is not read,
    // so its neighbours are not ignored.
    CNetPrefix address;
    if (inet_ntop(nFamily, pBytes, szText, sizeof(szText)) != nullptr &&
        CNetPrefix::Parse(szText, address)) {
      vecOwn.push_back(address);
    }
  }
  freeifaddrs(pList);
  m_vecOwn = vecOwn;
  return true;
}

bool CIgnoreList::Covers(const CNetPrefix& address, std::string& strWhy) const {
  return Find(address, false, strWhy);
}

bool CIgnoreList::Overlaps(const CNetPrefix& prefix, std::string& strWhy) const {
  return Find(prefix, true, strWhy);
}

bool CIgnoreList::Find(const CNetPrefix& prefix, bool bOverlap, std::string& strWhy) const {
  auto Matches = [&](const CNetPrefix& entry) {
    return bOverlap ? entry.Overlaps(prefix) : entry.Contains(prefix);
  };
  for (const CNetPrefix& entry : m_vecConfigured) {
    if (Matches(entry)) {
      strWhy = "ignoreip " + entry.ToString();
      return true;
    }
  }
  for (const CNetPrefix& entry : m_vecLoopback) {
    if (Matches(entry)) {
      strWhy = "loopback " + entry.ToString();
      return true;
    }
  }
  for (const CNetPrefix& entry : m_vecOwn) {
    if (Matches(entry)) {
      strWhy = "this host's address " + entry.ToString();
      return true;
    }
  }
  return false;
}
