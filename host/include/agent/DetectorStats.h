#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

// Figures of the detector's work that a host reads at any time (metrics, a
// status line): lines read per kind of source, the newest stamp read, the
// per-address and per-connection records kept. The module updates them on
// its hot path: each update is a relaxed atomic operation or two, with no
// lock and no allocation, and no figure is an input of detection. A reader
// sees each figure as it stood at some recent instant; two figures read
// together need not be of the same instant.
//
// Every method may be called from any thread at any time.
class CDetectorStats {
 public:
  // The kinds of source lines are read from.
  enum SourceKind {
    kFile,     // login log files
    kJournal,  // the systemd journal (this machine's or collected ones)
    kSourceKinds,
  };
  // "file" or "journal"; "unknown" for any other value.
  static const char* SourceKindName(SourceKind eKind);

  // A stamp more than this far ahead of the host's clock is not noted as the
  // newest (a sender's clock running ahead, or a forged line).
  static constexpr time_t kFutureSlackSeconds = 300;

  // What Read returns: the figures since the start or the last Reset.
  struct stSnapshot {
    uint64_t arrLinesRead[kSourceKinds] = {};  // by SourceKind
    time_t tNewestEvent = 0;                   // 0: no stamp noted yet
    uint64_t nTrackedAddresses = 0;
    uint64_t nTrackedConnections = 0;
  };

  CDetectorStats() = default;
  CDetectorStats(const CDetectorStats&) = delete;
  CDetectorStats& operator=(const CDetectorStats&) = delete;

  // Module: `nLines` more lines (journal entries for kJournal) were taken
  // from a source of kind `eKind`, whatever they hold (sshd's or another
  // program's, counted, stale or unrecognised). One call per batch is
  // enough. A kind out of range is ignored.
  void AddLinesRead(SourceKind eKind, uint64_t nLines);

  // Module: a line whose stamp tells the instant `tEvent` (seconds since the
  // epoch) was read. The newest instant noted is kept; an older one changes
  // nothing, nor does one later than the host's clock (CTimeUtil) plus
  // kFutureSlackSeconds. Cheap when `tEvent` is not newer: one relaxed load.
  void NoteEventTime(time_t tEvent);

  // Module: how many source addresses have counting state now, and how many
  // open sshd connections are accounted now; set after each change of the
  // set (or once per tick).
  void SetTrackedAddresses(uint64_t nAddresses);
  void SetTrackedConnections(uint64_t nConnections);

  // Host: the figures now.
  stSnapshot Read() const;

  // Control: every figure back to zero, for a host that starts the module
  // again and for tests. Updates made while it runs may survive it.
  void Reset();

 private:
  std::atomic<uint64_t> m_arrLinesRead[kSourceKinds] = {};
  std::atomic<int64_t> m_nNewestEvent{0};
  std::atomic<uint64_t> m_nTrackedAddresses{0};
  std::atomic<uint64_t> m_nTrackedConnections{0};
};

// The host's one set of detector figures. Never deleted.
CDetectorStats* GetDetectorStatsInstance();
