#include "EventCheck/LoginConnectionTracker.h"

#include <iterator>

namespace {

// The two lines that sshd writes for one keyboard-interactive attempt
// through PAM: the PAM module's failure and sshd's own.
const int kPamFailureSlot = 11;
const int kKbdFailureSlot = 13;

// The process id of sshd's tag as a number, or -1.
long PidNumber(const std::string& strPid) {
  if (strPid.empty() || strPid.size() > 10) return -1;
  long nPid = 0;
  for (char c : strPid) {
    if (c < '0' || c > '9') return -1;
    nPid = nPid * 10 + (c - '0');
  }
  return nPid;
}

int AttemptsOf(const stLoginLine& line) { return line.nRepeatCount > 0 ? line.nRepeatCount : 1; }

}  // namespace

int CLoginConnectionTracker::CountAttempts(const stLoginLine& line, int nMaxAuthTries, long nNowMs,
                                           bool& bInvalidUser) {
  bInvalidUser = line.bInvalidUser;
  const long nPid = PidNumber(line.strPid);
  if (nPid < 0) {
    return line.eKind == stLoginLine::kConnection || line.eKind == stLoginLine::kNone
               ? 0
               : AttemptsOf(line);
  }
  Expire(nNowMs);
  const bool bKeeps = line.eKind == stLoginLine::kFailed || line.eKind == stLoginLine::kInvalid ||
                      line.eEvent == stLoginLine::kUserNamed ||
                      line.eEvent == stLoginLine::kMaxTries ||
                      line.eEvent == stLoginLine::kMaxTriesClosed;
  Iterator it = Find(line, nPid, bKeeps, nNowMs);
  if (it == m_listConnections.end()) {
    // The connection's first line is its end.
    if (line.eKind == stLoginLine::kSuccess) return 1;
    return line.eEvent == stLoginLine::kClosed ? 1 : 0;
  }
  stConnection& connection = *it;
  bInvalidUser = bInvalidUser || connection.bInvalidUser;
  int nAttempts = 0;
  switch (line.eKind) {
    case stLoginLine::kSuccess:
      Drop(it);
      return 1;
    case stLoginLine::kFailed:
    case stLoginLine::kInvalid: {
      Half eHalf = kNoHalf;
      if (line.nSlot == kPamFailureSlot) eHalf = kPamHalf;
      if (line.nSlot == kKbdFailureSlot) eHalf = kKbdHalf;
      if (eHalf != kNoHalf && connection.eHalf != kNoHalf && connection.eHalf != eHalf) {
        connection.eHalf = kNoHalf;  // the other half of the attempt just counted
        return 0;
      }
      connection.eHalf = eHalf;
      if (line.eKind == stLoginLine::kInvalid) connection.bInvalidUser = true;
      nAttempts = AttemptsOf(line);
      break;
    }
    case stLoginLine::kConnection:
      connection.eHalf = kNoHalf;
      switch (line.eEvent) {
        case stLoginLine::kUserNamed:
          connection.bInvalidUser = true;
          return 0;
        case stLoginLine::kClosed:
          nAttempts = connection.nCounted == 0 ? 1 : 0;
          Drop(it);
          return nAttempts;
        case stLoginLine::kMaxTries:
        case stLoginLine::kMaxTriesClosed:
          nAttempts = nMaxAuthTries > connection.nCounted ? nMaxAuthTries - connection.nCounted : 0;
          if (line.eEvent == stLoginLine::kMaxTriesClosed) {
            Drop(it);
            return nAttempts;
          }
          break;
        case stLoginLine::kClosedNoUser:
          Drop(it);
          return 0;
        case stLoginLine::kNoEvent:
          return 0;
      }
      break;
    case stLoginLine::kNone:
      return 0;
  }
  // Far below what an int holds: a connection ends after MaxAuthTries.
  connection.nCounted =
      connection.nCounted > 1000000 - nAttempts ? 1000000 : connection.nCounted + nAttempts;
  return nAttempts;
}

CLoginConnectionTracker::Iterator CLoginConnectionTracker::Find(const stLoginLine& line, long nPid,
                                                                bool bCreate, long nNowMs) {
  const Iterator itEnd = m_listConnections.end();
  Iterator itPid = itEnd;
  auto pid = m_mapByPid.find(nPid);
  if (pid != m_mapByPid.end()) {
    itPid = pid->second;
    const bool bSamePeer =
        itPid->strAddress == line.strAddress &&
        (line.nPeerPort < 0 || itPid->nPort < 0 || itPid->nPort == line.nPeerPort);
    if (!bSamePeer) {
      Drop(itPid);  // the id was reused: that connection is over
      itPid = itEnd;
    }
  }
  Iterator itPeer = itEnd;
  if (line.nPeerPort >= 0) {
    auto peer = m_mapByPeer.find(PeerKey(line.strAddress, line.nPeerPort));
    if (peer != m_mapByPeer.end()) itPeer = peer->second;
  }
  if (itPeer != itEnd && itPeer != itPid) {
    const long nKnown = line.bAuthProcess ? itPeer->nAuthPid : itPeer->nPid;
    if (nKnown >= 0 && nKnown != nPid) {
      Drop(itPeer);  // the port was reused: that connection is over
      itPeer = itEnd;
    }
  }
  bool bChanged = false;
  if (itPeer != itEnd && itPid != itEnd && itPeer != itPid) {
    // Lines without the port under one process of the connection, the
    // others under another: one connection.
    itPeer->nCounted += itPid->nCounted;
    itPeer->bInvalidUser = itPeer->bInvalidUser || itPid->bInvalidUser;
    if (itPeer->eHalf == kNoHalf) itPeer->eHalf = itPid->eHalf;
    if (itPeer->nPid < 0) itPeer->nPid = itPid->nPid;
    if (itPeer->nAuthPid < 0) itPeer->nAuthPid = itPid->nAuthPid;
    Drop(itPid);
    itPid = itEnd;
    bChanged = true;
  }
  Iterator it = itPeer != itEnd ? itPeer : itPid;
  if (it == itEnd) {
    if (!bCreate) return itEnd;
    m_listConnections.emplace_front();
    it = m_listConnections.begin();
    it->strAddress = line.strAddress;
    bChanged = true;
    if (m_listConnections.size() > kMaxConnections) Drop(std::prev(m_listConnections.end()));
  } else {
    m_listConnections.splice(m_listConnections.begin(), m_listConnections, it);
  }
  it->nLastMs = nNowMs;
  if (it->nPort < 0 && line.nPeerPort >= 0) {
    it->nPort = line.nPeerPort;
    bChanged = true;
  }
  long& nKnown = line.bAuthProcess ? it->nAuthPid : it->nPid;
  if (nKnown < 0) {
    nKnown = nPid;
    bChanged = true;
  }
  if (bChanged) Index(it);
  return it;
}

const std::string& CLoginConnectionTracker::PeerKey(const std::string& strAddress, int nPort) {
  m_strKey.assign(strAddress);
  m_strKey += ' ';
  m_strKey += std::to_string(nPort);
  return m_strKey;
}

void CLoginConnectionTracker::Index(Iterator it) {
  if (it->nPort >= 0) m_mapByPeer[PeerKey(it->strAddress, it->nPort)] = it;
  if (it->nPid >= 0) m_mapByPid[it->nPid] = it;
  if (it->nAuthPid >= 0) m_mapByPid[it->nAuthPid] = it;
}

void CLoginConnectionTracker::Drop(Iterator it) {
  if (it->nPort >= 0) {
    auto peer = m_mapByPeer.find(PeerKey(it->strAddress, it->nPort));
    if (peer != m_mapByPeer.end() && peer->second == it) m_mapByPeer.erase(peer);
  }
  for (long nPid : {it->nPid, it->nAuthPid}) {
    auto pid = m_mapByPid.find(nPid);
    if (nPid >= 0 && pid != m_mapByPid.end() && pid->second == it) m_mapByPid.erase(pid);
  }
  m_listConnections.erase(it);
}

void CLoginConnectionTracker::Expire(long nNowMs) {
  while (!m_listConnections.empty() && nNowMs - m_listConnections.back().nLastMs > kMaxIdleMs) {
    Drop(std::prev(m_listConnections.end()));
  }
}

void CLoginConnectionTracker::Export(long long nWallMinusTickMs,
                                     std::vector<stSavedConnection>& vecConnections) const {
  vecConnections.reserve(vecConnections.size() + m_listConnections.size());
  for (const stConnection& connection : m_listConnections) {
    stSavedConnection saved;
    saved.strAddress = connection.strAddress;
    saved.nPort = connection.nPort;
    saved.nPid = connection.nPid;
    saved.nAuthPid = connection.nAuthPid;
    saved.nCounted = connection.nCounted;
    saved.bInvalidUser = connection.bInvalidUser;
    saved.nHalf = static_cast<int>(connection.eHalf);
    saved.nLastWallMs = connection.nLastMs + nWallMinusTickMs;
    vecConnections.push_back(std::move(saved));
  }
}

void CLoginConnectionTracker::Import(const std::vector<stSavedConnection>& vecConnections,
                                     long nNowMs, long long nNowWallMs) {
  for (const stSavedConnection& saved : vecConnections) {
    if (m_listConnections.size() >= kMaxConnections) break;
    long long nIdleMs = nNowWallMs - saved.nLastWallMs;
    if (nIdleMs < 0) nIdleMs = 0;  // the clock went back
    if (nIdleMs > kMaxIdleMs || saved.strAddress.empty() || saved.nPort < -1 ||
        saved.nPort > 65535 || saved.nPid < -1 || saved.nAuthPid < -1 ||
        (saved.nPid < 0 && saved.nAuthPid < 0) || saved.nCounted < 0 || saved.nHalf < kNoHalf ||
        saved.nHalf > kKbdHalf) {
      continue;
    }
    if ((saved.nPort >= 0 && m_mapByPeer.count(PeerKey(saved.strAddress, saved.nPort)) != 0) ||
        (saved.nPid >= 0 && m_mapByPid.count(saved.nPid) != 0) ||
        (saved.nAuthPid >= 0 && m_mapByPid.count(saved.nAuthPid) != 0)) {
      continue;
    }
    m_listConnections.emplace_back();
    Iterator it = std::prev(m_listConnections.end());
    it->strAddress = saved.strAddress;
    it->nPort = saved.nPort;
    it->nPid = saved.nPid;
    it->nAuthPid = saved.nAuthPid;
    it->nCounted = saved.nCounted;
    it->bInvalidUser = saved.bInvalidUser;
    it->eHalf = static_cast<Half>(saved.nHalf);
    it->nLastMs = nNowMs - static_cast<long>(nIdleMs);
    Index(it);
  }
}
