#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"

namespace vek {

struct stThreadControl;

// Base of an object that runs `run()` on a thread of its own.
//
// Sleeps through CToolUtil::msleep on that thread end early once
// waitForThreadFinish has been called, so a loop that checks a stop flag after
// each sleep ends at once instead of at its next wake-up.
class CThreadUtil {
 public:
  CThreadUtil();
  // Waits for a thread that still runs (see waitForThreadFinish).
  virtual ~CThreadUtil();
  CThreadUtil(const CThreadUtil&) = delete;
  CThreadUtil& operator=(const CThreadUtil&) = delete;

  // Starts run() on a new thread. False when a thread of this object already
  // runs or the system refuses a new thread.
  bool startThread();

  // True from startThread until run() has returned.
  bool IsThreadRunning() const;

  // Wakes the thread from its current or next msleep and waits until run()
  // has returned. Returns at once when no thread was started. Must not be
  // called from the thread itself.
  void waitForThreadFinish();

  // Ends the thread's current sleep through CToolUtil::msleep early, or its
  // next one when it does not sleep now, without asking it to stop: for a
  // thread that sleeps until something is due and must look again when that
  // changes. Under the manual clock the next Advance first waits until the
  // thread sleeps again. Nothing when no thread was started. Any thread.
  void WakeThread();

  // Names the calling thread (the first 15 bytes are kept by the system).
  // Meant to be called from inside run().
  void SetThreadName(const std::string& strName);

  // The thread's body.
  virtual void run() = 0;

 private:
  std::thread m_thread;
  CMutexUtil m_lockControl;  // WakeThread reads m_pControl from any thread
  std::shared_ptr<stThreadControl> m_pControl GUARDED_BY(m_lockControl);
  std::atomic<bool> m_bRunning;
};

}  // namespace vek
