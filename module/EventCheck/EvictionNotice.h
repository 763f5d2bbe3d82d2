#pragma once

// When the evictions of a bounded store of records are logged: a line at
// the first eviction, then at most one per `nPeriod` (in the caller's unit
// of time) while evictions go on, each with the evictions since the line
// before and in all; evictions not logged yet are told by Flush (the
// cleaning runs it). A plain value; the owner guards it with the lock of its
// records and writes the line after releasing that lock.
class CEvictionNotice {
 public:
  explicit CEvictionNotice(long nPeriod) : m_nPeriod(nPeriod) {}

  // Notes `nEvicted` (0 or more) evictions at `nNow`. True when a line is
  // due: `nSince` and `nTotal` are then what it tells, and the evictions
  // since count from 0 again.
  bool Note(long nEvicted, long nNow, long& nSince, long& nTotal) {
    if (nEvicted <= 0) return false;
    m_nTotal += nEvicted;
    m_nSince += nEvicted;
    if (m_bLogged && nNow - m_nLastLine < m_nPeriod && nNow >= m_nLastLine) return false;
    m_bLogged = true;
    m_nLastLine = nNow;
    return HandOver(nSince, nTotal);
  }

  // True, with the figures, when evictions have not been logged yet.
  bool Flush(long nNow, long& nSince, long& nTotal) {
    if (m_nSince == 0) return false;
    m_nLastLine = nNow;
    return HandOver(nSince, nTotal);
  }

  // Every eviction so far.
  long GetTotal() const { return m_nTotal; }

 private:
  bool HandOver(long& nSince, long& nTotal) {
    nSince = m_nSince;
    nTotal = m_nTotal;
    m_nSince = 0;
    return true;
  }

  const long m_nPeriod;
  bool m_bLogged = false;
  long m_nLastLine = 0;
  long m_nSince = 0;  // evictions since the last line
  long m_nTotal = 0;
};
