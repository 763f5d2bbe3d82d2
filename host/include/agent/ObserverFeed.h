#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "vek/MutexLockUtil.h"
#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"

// A feed from the module to at most one observer the host sets: nothing is
// delivered while none is set. Publish may be called from several threads
// at once; items reach the observer one at a time, and the observer must not
// call back into a module.
template <typename Item>
class CObserverFeed {
 public:
  using Observer = std::function<void(const Item& item)>;

  // Whether an observer is set: a publisher may skip building items when
  // none is. Any thread; lock-free.
  bool IsObserved() const { return m_bObserved.load(std::memory_order_acquire); }

  // Hands one item to the observer, if one is set.
  void Publish(const Item& item) EXCLUDES(m_lock) {
    if (!IsObserved()) return;
    vek::CMutexLockUtil guard(&m_lock);
    if (m_observer) m_observer(item);
  }

  // Control: the observer; an empty function observes none. When this
  // returns, the previous observer is not running and is never called again.
  void SetObserver(Observer observer) EXCLUDES(m_lock) {
    vek::CMutexLockUtil guard(&m_lock);
    m_bObserved.store(static_cast<bool>(observer), std::memory_order_release);
    m_observer = std::move(observer);
  }

 private:
  vek::CMutexUtil m_lock;  // serialises deliveries
  Observer m_observer GUARDED_BY(m_lock);
  std::atomic<bool> m_bObserved{false};
};
