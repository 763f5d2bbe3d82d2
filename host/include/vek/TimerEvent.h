#pragma once

#include <vector>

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

  // Lets the repeating timer `nId` of this object wait while its owner has
  // nothing to do, under the real clock: its expiries are passed over until
  // one of `vecFds` is readable (poll's POLLIN; an error or a hang-up counts
  // too) or `nMaxQuietMs` milliseconds have passed since this call, and the
  // timer then fires at once and goes on with its period from that instant.
  // The wait for the descriptors begins at once, or, when a descriptor made
  // the timer's last expiry come, at its next expiry: descriptors never
  // make it fire more than once a period, and a descriptor ends a wait that
  // lasted longer at once. The descriptors must stay open until the timer fires, is
  // woken, killed or made quiet again; a descriptor closed before may end
  // the wait early. True when the timer waits; false for an unknown id, an
  // interval that is no longer than a period, and under the manual clock,
  // where the timer fires at every period, so that runs stay deterministic.
  // Any thread; meant for the timer's own callback. Lasts until the timer
  // fires.
  bool quietTimer(unsigned long nId, const std::vector<int>& vecFds, long nMaxQuietMs);

  // Ends the quiet wait of the timer `nId` of this object: it fires at once
  // when its expiry has passed, else at that expiry. Any thread; nothing for
  // a timer that does not wait.
  void wakeTimer(unsigned long nId);

  // Called at each expiry with the id of the timer that fired.
  virtual void timeEvent(unsigned long nId) = 0;
};

}  // namespace vek
