#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"

// The host's feed of sshd's messages that no message form of the module
// took: what a host shows to whoever adds forms (crackhost replay
// --print-missed). A line counts as sshd's when its header names sshd's
// program, and every journal entry read does; the message is the text after
// the header. Nothing is published unless the host sets an observer, which
// the agent does not: a module tests IsObserved before it looks at a line
// again. Publish may be called from several threads at once; messages reach
// the observer one at a time, and the observer must not call back into a
// module.
class CMissedLineFeed {
 public:
  using Observer = std::function<void(const std::string& strMessage)>;

  // Any thread; lock-free.
  bool IsObserved() const { return m_bObserved.load(std::memory_order_acquire); }

  // Hands one message to the observer, if one is set.
  void Publish(const std::string& strMessage) EXCLUDES(m_lock);

  // Control: the observer; an empty function observes none. When this
  // returns, the previous observer is not running and is never called again.
  void SetObserver(Observer observer) EXCLUDES(m_lock);

 private:
  vek::CMutexUtil m_lock;  // serialises deliveries
  Observer m_observer GUARDED_BY(m_lock);
  std::atomic<bool> m_bObserved{false};
};

// The host's one feed of sshd's messages no form took.
CMissedLineFeed* GetMissedLineFeedInstance();
