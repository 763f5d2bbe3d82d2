#pragma once

// A login-log source driven by the check engine. The engine calls
// ParseRecord every 100 ms, CleanRecordCache every 3 hours and CheckPort
// every 5 minutes from its timers, SetEnable from its configuration handler,
// and UnInit once at its stop, before it releases the source.
class CCrackLogger {
 public:
  virtual ~CCrackLogger() = default;
  // Makes the source ready to parse; true when everything it needs is ready.
  virtual bool Init() = 0;
  // Stops what Init started.
  virtual void UnInit() = 0;
  // One parse tick: reads and handles new log lines.
  virtual void ParseRecord() = 0;
  // Forgets stale per-address records.
  virtual void CleanRecordCache() = 0;
  // Refreshes what the source knows of the service's ports.
  virtual void CheckPort() = 0;
  // Switches the source on (running Init) or off.
  virtual void SetEnable(bool bEnable) = 0;
};
