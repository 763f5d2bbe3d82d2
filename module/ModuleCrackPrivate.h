#pragma once

// The module's work object, owned by CModuleCrack. It creates and removes
// the module's two top-level singletons in their order: the reporting
// singleton before the check engine, which calls into it from its threads
// and timers, and the engine removed before the reporting singleton.
// Called only from the host's calling thread.
class CModuleCrackPrivate {
 public:
  bool IsWork();

  // Creates the reporting singleton, then the check engine, and starts the
  // engine. False when a singleton cannot be had or the engine does not
  // start; what was created stays until StopWork.
  bool StartWork();

  // Stops and removes the engine (its timers killed, its report thread
  // joined), sends once whatever the reporting singleton still holds merged,
  // then removes the reporting singleton. Nothing is sent after it returns.
  // Always true.
  bool StopWork();
};
