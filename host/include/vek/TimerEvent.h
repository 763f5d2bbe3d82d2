#pragma once

namespace vek {

// Base of every object that owns timers of the host's timer service.
//
// startTimer schedules timeEvent(id) every `nIntervalMs` milliseconds, `nCount`
// times, or without end when `nCount` is kRepeatForever. Under the real clock
// the callbacks run on the service's one timer thread, one at a time; under
// the manual clock they run on the thread that advances the clock
// (CClockControl::Advance), in order of expiry, then of timer id.
//
// killTimer may be called from any thread, the callback itself included.
// When it returns, that timer's callback is not running (unless killTimer was
// called from inside it) and never runs again. The destructor kills every
// timer the object still owns, so no callback reaches a destroyed object.
// That base destructor runs after the derived members are gone: a derived
// class whose callback may be running on the timer thread while it is
// destroyed kills its timers first (in its own destructor or a stop call).
class CTimerEvent {
 public:
  static constexpr unsigned int kRepeatForever = 4294967295u;

  CTimerEvent() = default;
  virtual ~CTimerEvent();
  CTimerEvent(const CTimerEvent&) = delete;
  CTimerEvent& operator=(const CTimerEvent&) = delete;

  // Returns the new timer's id, never 0. An interval of 0 is taken as 1 ms.
  unsigned long startTimer(unsigned long nIntervalMs, unsigned int nCount);

  // Stops the timer `nId` of this object; an unknown id is ignored.
  void killTimer(unsigned long nId);

  // Called at each expiry with the id of the timer that fired.
  virtual void timeEvent(unsigned long nId) = 0;
};

}  // namespace vek
