#pragma once

#include <condition_variable>

namespace vek {

// The sleep and stop state of one thread that sleeps through
// CToolUtil::msleep. A CThreadUtil thread shares its block with its
// CThreadUtil object; any other thread gets a block of its own on its first
// sleep (see CTimerService::CurrentThreadControl). Every field is guarded by
// the timer service's lock.
struct stThreadControl {
  std::condition_variable cvWake;  // signalled by a manual wake-up or a stop
  bool bStopRequested = false;     // waitForThreadFinish was called
  bool bPending = false;           // Advance waits until it sleeps or ends
  bool bWoken = false;             // the manual clock or a wake request ended the current sleep
  bool bWakeRequested = false;     // the next sleep returns at once (see RequestWake)
  long nDeadline = 0;              // manual time the current sleep ends at
};

}  // namespace vek
