#pragma once

// The host's view of a loaded module. The host calls, on one thread:
// GetModuleBase, StartWork, and at the end StopWork and RemoveModule;
// IsWork at any time.
class IModuleBase {
 public:
  virtual bool IsWork() = 0;
  // Starts the module's work; false when it could not be started.
  virtual bool StartWork() = 0;
  // Stops the work; false when it was never started.
  virtual bool StopWork() = 0;
};
