#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "State/DetectorState.h"
#include "State/StateWriter.h"

class CJournalLoginLog;
class CLoginAttemptPipeline;
class CSysLoginLog;

// Keeps the detector's state in the file "crack_state" of the host's state
// directory (vek::CStateDir), so that a restart or an upgrade loses no line
// and shows in no message: the positions of the file source and of the
// journal source, the pipeline's per-address and connection records and the
// reporting singleton's merged entries, taken together between two parse
// ticks, so that positions and counts are of the same moment.
//
// At start Restore reads the file and hands each part to its owner before
// the sources are enabled: the counts, connections and merged entries at
// once, the positions for the sources to take up (see
// CSysLoginLog::SetResumeFiles, CJournalLoginLog::SetResumeCursor). A file
// that is missing, cut, damaged, of another version or of another program
// is logged once and nothing is restored. Afterwards SaveIfDue, called
// after every parse tick, saves after the first tick that read a line, then
// once a second, and after every tick that took the lines read since the
// last save to kSaveLines or more (a backlog): a kill loses no line, and
// what is read again after it (and counted twice) is at most the last
// second's lines or the last tick's. A save takes time in proportion to the
// state (up to its bound, a flood's millions of records): the next one waits
// at least kSaveCostFactor times as long as the last one took, so that saving
// keeps to a small share of the timer thread, and what a kill makes read
// again grows with the state only. Save at stop.
// While the host keeps no state (an empty state directory) nothing is read,
// written or logged.
//
// Threads: Restore and Save on the host's calling thread while no timer
// runs; SaveIfDue on the timer thread. The owners lock their own parts.
class CStateKeeper {
 public:
  // `pipeline` must outlive the keeper.
  explicit CStateKeeper(CLoginAttemptPipeline& pipeline);
  CStateKeeper(const CStateKeeper&) = delete;
  CStateKeeper& operator=(const CStateKeeper&) = delete;

  // The sources whose positions are kept, or null; both must outlive the
  // calls that follow, until they are unset.
  void SetSources(CSysLoginLog* pFiles, CJournalLoginLog* pJournal);

  // Whether the host keeps state (asked when the keeper is made).
  bool IsKeeping() const { return m_bKeeping; }

  void Restore();
  // Saves when one is due (see above) and something changed since the last
  // save: a line read, a position moved, or MarkChanged.
  void SaveIfDue();
  // After SaveIfDue: the milliseconds of the tick clock until a SaveIfDue
  // would save what may have changed since the last save (0: at the next
  // call), or -1 when nothing waits to be saved; for a caller that lets
  // ticks pass over while nothing happens. Timer thread.
  long PendingSaveInMs() const;
  // Tells that the counts or the merged entries changed without a line: a
  // report or a cleaning. Any thread.
  void MarkChanged() { m_bChanged.store(true, std::memory_order_relaxed); }
  // Saves now. True when the file holds the state, merged entries included.
  bool Save();

  static constexpr long kSavePeriodMs = 1000;
  static constexpr uint64_t kSaveLines = 2000;
  static constexpr long kSaveCostFactor = 20;

 private:
  void Gather(stDetectorState& state);
  // The time from one save to the next while lines come.
  long SaveGapMs() const;

  CLoginAttemptPipeline& m_pipeline;
  CSysLoginLog* m_pFiles = nullptr;
  CJournalLoginLog* m_pJournal = nullptr;
  const bool m_bKeeping;
  const std::string m_strPath;  // for the log lines
  // The tick clock plus this is wall time, for the connections' times.
  const long long m_nWallMinusTickMs;
  CStateWriter m_writer;
  long m_nLastSaveMs = 0;
  long m_nLastSaveCostMs = 0;    // how long the last save took
  uint64_t m_nLinesAtSave = 0;   // the pipeline's submitted lines then
  bool m_bSaved = false;         // since the restore
  bool m_bMaybePending = false;  // the last SaveIfDue left a change for later
  std::atomic<bool> m_bChanged{true};
  // The positions saved last, to tell a quiet detector from a busy one.
  std::vector<stDetectorState::stFile> m_vecSavedFiles;
  std::string m_strSavedCursor;
  bool m_bFailing = false;   // the last save failed, and that was logged
  bool m_bDropping = false;  // records were left out, and that was logged
};
