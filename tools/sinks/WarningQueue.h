#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

// The warnings waiting for the hook's program (see CWarningHook): at most
// one per key (the warning type and the address), in the order their keys
// came, at most `nLimit` in all. A newer warning of a key that waits takes
// the place of the waiting one when its count is no lower, so an address
// that goes on failing waits once, with its latest count. When the queue is
// full, a warning of count 1 is dropped; one of a higher count takes the
// place of the newest waiting warning of the lowest count below its own, or
// is dropped when there is none. Drops are counted. Not thread-safe: the
// hook keeps it under its lock.
class CWarningQueue {
 public:
  struct stWarning {
    std::string strKey;    // "TYPE ADDRESS"
    long long nCount = 1;  // warn_count
    std::string strBody;   // as the module wrote it
    std::string strWhat;   // "TYPE ADDRESS" shown for log lines
  };

  enum Result {
    kQueued,    // waits at the end
    kReplaced,  // merged into the waiting warning of its key
    kDropped,   // dropped: the queue is full of warnings that count as much
  };

  explicit CWarningQueue(size_t nLimit = 1024) : m_nLimit(nLimit) {}
  CWarningQueue(const CWarningQueue&) = delete;
  CWarningQueue& operator=(const CWarningQueue&) = delete;

  // Sets the limit; while the queue is empty.
  void SetLimit(size_t nLimit) { m_nLimit = nLimit; }

  Result Push(stWarning warning);
  // Takes the first waiting warning; false when none waits.
  bool Pop(stWarning& warning);
  // Drops every waiting warning and returns how many there were.
  size_t Clear();

  size_t Size() const { return m_list.size(); }
  size_t Limit() const { return m_nLimit; }
  // Warnings dropped for want of room, and of those, ones of count 1.
  long long Dropped() const { return m_nDropped; }
  long long DroppedOfCountOne() const { return m_nDroppedOfCountOne; }

 private:
  void CountDrop(long long nCount);

  size_t m_nLimit;
  std::list<stWarning> m_list;
  std::unordered_map<std::string, std::list<stWarning>::iterator> m_mapByKey;
  long long m_nDropped = 0;
  long long m_nDroppedOfCountOne = 0;
};
