#pragma once

#include <vector>

// A login-log source driven by the check engine. The engine calls
// ParseRecord every 100 ms (less often while every source is quiet, see
// GetQuietWait), CleanRecordCache every 3 hours and CheckPort every 5
// minutes from its timers, SetEnable from its configuration handler, and
// UnInit once at its stop, before it releases the source.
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

  // Asked right after ParseRecord, on its thread: true when the source has
  // nothing to read until one of the descriptors it appends to `vecFds`
  // becomes readable or `nQuietMs` milliseconds (set only then) have
  // passed, so that the engine's parse ticks may wait for that; false when
  // it wants the next tick at the period (work left, or nothing to wait
  // on). By default false: ticks every period.
  virtual bool GetQuietWait(std::vector<int>& vecFds, long& nQuietMs) {
    (void)vecFds;
    (void)nQuietMs;
    return false;
  }
};
