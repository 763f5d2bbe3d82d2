#include "agent/LoginAttemptFeed.h"

#include <utility>

#include "vek/MutexLockUtil.h"

void CLoginAttemptFeed::Publish(const stLoginAttemptEvent& event) {
  if (!IsObserved()) return;
  vek::CMutexLockUtil guard(&m_lock);
  if (m_observer) m_observer(event);
}

void CLoginAttemptFeed::SetObserver(Observer observer) {
  vek::CMutexLockUtil guard(&m_lock);
  m_bObserved.store(static_cast<bool>(observer), std::memory_order_release);
  m_observer = std::move(observer);
}

CLoginAttemptFeed* GetLoginAttemptFeedInstance() {
  // Never deleted: module threads may still publish while the process exits.
  static CLoginAttemptFeed* const s_pFeed = new CLoginAttemptFeed();
  return s_pFeed;
}
