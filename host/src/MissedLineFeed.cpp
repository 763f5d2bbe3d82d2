#include "agent/MissedLineFeed.h"

#include <utility>

#include "vek/MutexLockUtil.h"

void CMissedLineFeed::Publish(const std::string& strMessage) {
  if (!IsObserved()) return;
  vek::CMutexLockUtil guard(&m_lock);
  if (m_observer) m_observer(strMessage);
}

void CMissedLineFeed::SetObserver(Observer observer) {
  vek::CMutexLockUtil guard(&m_lock);
  m_bObserved.store(static_cast<bool>(observer), std::memory_order_release);
  m_observer = std::move(observer);
}

CMissedLineFeed* GetMissedLineFeedInstance() {
  // Never deleted: module threads may still publish while the process exits.
  static CMissedLineFeed* const s_pFeed = new CMissedLineFeed();
  return s_pFeed;
}
