/*
 * Keeps detector figures that threads update and read without a lock. Line counts add up, the
 * newest event time only moves forward until Reset, and each tracked total is overwritten by its
 * latest call. Relaxed atomics keep every single value whole but set no order between them.
 */
#include "agent/DetectorStats.h"

#include "vek/TimeUtil.h"

const char* CDetectorStats::SourceKindName(SourceKind eKind) {
  switch (eKind) {
    case kFile:
      return "file";
    case kJournal:
      return "journal";
    case kSourceKinds:
      break;
  }
  return "unknown";
}

void CDetectorStats::AddLinesRead(SourceKind eKind, uint64_t nLines) {
  // The kind is used as an array index, so kSourceKinds itself, the array's bound, is refused too.
  if (eKind < 0 || eKind >= kSourceKinds) return;
  m_arrLinesRead[eKind].fetch_add(nLines, std::memory_order_relaxed);
}

void CDetectorStats::NoteEventTime(time_t tEvent) {
  int64_t nNewest = m_nNewestEvent.load(std::memory_order_relaxed);
  if (tEvent <= nNewest) return;
  // A time far ahead would stay the newest and hide real events after it. If the slack were 60 and
  // the clock at 1000, 1060 would be taken and 1061 dropped.
  if (tEvent > vek::CTimeUtil::GetCurrentTime() + kFutureSlackSeconds) return;
  // A failed exchange reloads nNewest; stop once another thread noted a
  // newer one.
  while (tEvent > nNewest &&
         !m_nNewestEvent.compare_exchange_weak(nNewest, tEvent, std::memory_order_relaxed)) {
  }
}

void CDetectorStats::SetTrackedAddresses(uint64_t nAddresses) {
  m_nTrackedAddresses.store(nAddresses, std::memory_order_relaxed);
}

void CDetectorStats::SetTrackedConnections(uint64_t nConnections) {
  m_nTrackedConnections.store(nConnections, std::memory_order_relaxed);
}

// Loads the values one by one, so a snapshot taken during updates or a Reset can mix older and
// newer ones.
CDetectorStats::stSnapshot CDetectorStats::Read() const {
  stSnapshot snapshot;
  for (int i = 0; i < kSourceKinds; ++i) {
    snapshot.arrLinesRead[i] = m_arrLinesRead[i].load(std::memory_order_relaxed);
  }
  snapshot.tNewestEvent = static_cast<time_t>(m_nNewestEvent.load(std::memory_order_relaxed));
  snapshot.nTrackedAddresses = m_nTrackedAddresses.load(std::memory_order_relaxed);
  snapshot.nTrackedConnections = m_nTrackedConnections.load(std::memory_order_relaxed);
  return snapshot;
}

void CDetectorStats::Reset() {
  for (std::atomic<uint64_t>& nLines : m_arrLinesRead) nLines.store(0, std::memory_order_relaxed);
  m_nNewestEvent.store(0, std::memory_order_relaxed);
  m_nTrackedAddresses.store(0, std::memory_order_relaxed);
  m_nTrackedConnections.store(0, std::memory_order_relaxed);
}

CDetectorStats* GetDetectorStatsInstance() {
  // Never deleted: module threads may still update it while the process
  // exits.
  static CDetectorStats* const s_pStats = new CDetectorStats();
  return s_pStats;
}
