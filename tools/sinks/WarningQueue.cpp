/*
 * Keeps the waiting warnings in a list, oldest key first, and a map from key to list position. The
 * two must change together; list iterators stay valid while other entries come and go. Push
 * merges, evicts or appends, and Pop takes the front.
 */
#include "sinks/WarningQueue.h"

#include <utility>

CWarningQueue::Result CWarningQueue::Push(stWarning warning) {
  auto found = m_mapByKey.find(warning.strKey);
  if (found != m_mapByKey.end()) {
    stWarning& waiting = *found->second;
    if (warning.nCount >= waiting.nCount) {
      waiting.nCount = warning.nCount;
      waiting.strBody = std::move(warning.strBody);
      waiting.strWhat = std::move(warning.strWhat);
    }
    return kReplaced;
  }
  if (m_list.size() >= m_nLimit) {
    // The newest of the lowest count, if below this one's.
    auto victim = m_list.end();
    if (warning.nCount > 1) {
      // Goes from the newest back, and the strict comparison keeps the newest of equals: among
      // counts 3, 2, 5, 2 the last one is chosen, and a new count of 3 evicts it.
      for (auto it = m_list.end(); it != m_list.begin();) {
        --it;
        if (victim == m_list.end() || it->nCount < victim->nCount) victim = it;
        if (victim->nCount <= 1) break;
      }
    }
    if (victim == m_list.end() || victim->nCount >= warning.nCount) {
      CountDrop(warning.nCount);
      return kDropped;
    }
    CountDrop(victim->nCount);
    m_mapByKey.erase(victim->strKey);
    m_list.erase(victim);
  }
  std::string strKey = warning.strKey;
  m_list.push_back(std::move(warning));
  m_mapByKey[strKey] = std::prev(m_list.end());
  return kQueued;
}

bool CWarningQueue::Pop(stWarning& warning) {
  if (m_list.empty()) return false;
  warning = std::move(m_list.front());
  // The key is read from the caller's copy, since the front entry has been moved from.
  m_mapByKey.erase(warning.strKey);
  m_list.pop_front();
  return true;
}

size_t CWarningQueue::Clear() {
  size_t nCount = m_list.size();
  m_list.clear();
  m_mapByKey.clear();
  return nCount;
}

void CWarningQueue::CountDrop(long long nCount) {
  ++m_nDropped;
  if (nCount <= 1) ++m_nDroppedOfCountOne;
}
