#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EventCheck/LoginEvent.h"
#include "EventCheck/PackedAddress.h"
#include "EventCheck/TextPool.h"
#include "IndexTable.h"

// The records of one kind of attempt by source address, for
// CLoginAttemptCounter, which keeps one map for failed logins and one for
// invalid users: per address the attempts counted, the time of the record
// and the user of the latest attempt (CLoginEvent is how a record is walked
// and taken back). The address is the text exactly as it came from the line.
//
// Compact: a record takes 48 bytes, in blocks that never move, and its slot
// in one open-addressing index about 16 more. An address whose text is its
// own printing is held as its 16 bytes (stPackedAddress); any other text, and
// every user name, once in a CTextPool however many records name it.
//
// Bounded: the records, their index and their texts take at most the bytes
// given (plus one record and its texts while it is counted). When there is
// no room the least valuable record goes: the one with the fewest attempts
// (counts from 7 on compared by their power of two: 7, 8 to 15, 16 to 31,
// ...), and of those the one counted least recently; never the record being
// counted. Eviction changes no other record: a count only moves by its
// own address's attempts.
//
// Not thread-safe: the owner holds the lock of the map around every call.
class CAddressRecordMap {
 public:
  // What counting does to the time of a record that exists: failed-login
  // records date from their latest attempt, invalid-user records from their
  // first.
  enum TimeRule { kTimeOfLatest, kTimeOfFirst };

  explicit CAddressRecordMap(size_t nMaxBytes);
  CAddressRecordMap(const CAddressRecordMap&) = delete;
  CAddressRecordMap& operator=(const CAddressRecordMap&) = delete;

  // Counts `nAttempts` (1 or more) for the address at `tNow`: a new record
  // starts at that count, dated `tNow`; an existing one adds them and is
  // dated as `eRule` says. Either way the user is replaced. `nBefore` and
  // `nAfter` get the count before (0 for a new record) and after, which
  // stops at the largest long. Returns the records evicted to make room.
  size_t Count(std::string_view strAddress, std::string_view strUser, long nAttempts, time_t tNow,
               TimeRule eRule, long& nBefore, long& nAfter);

  // True, with `nCount` set, when the address has a record.
  bool GetCount(std::string_view strAddress, long& nCount) const;
  // Forgets the address's record; false when it had none.
  bool Erase(std::string_view strAddress);
  // Forgets every record dated more than `nLifetime` seconds before `tNow`;
  // returns how many.
  size_t EraseOlderThan(time_t tNow, time_t nLifetime);

  // Calls `fn` with every record, the least valuable first (the order in
  // which they would be evicted), so that taking them with Insert in that
  // order into an empty map gives the same map. m_nTotal equals m_nCount:
  // the two are counted together.
  void ForEach(const std::function<void(const std::string& strAddress, const CLoginEvent& record)>&
                   fn) const;
  // Takes a record as ForEach gives it, as the most recently counted of its
  // value. False, taking nothing, when the address has a record already or
  // the count is below 1. `nEvicted` gets the records evicted to make room.
  bool Insert(std::string_view strAddress, const CLoginEvent& record, size_t& nEvicted);

  size_t Size() const { return m_nSize; }
  // The memory counted against the bound, and the bound.
  size_t GetBytes() const;
  size_t GetMaxBytes() const { return m_nMaxBytes; }

  // The memory one record is counted for: its own and the most of the index
  // it can take (a slot of 8 bytes at three eighths full, just after the
  // index grew).
  static const size_t kRecordBytes;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr int kBuckets = 67;
  static constexpr uint8_t kFree = 0xff;  // the bucket of a free record
  // The family of an address kept as text: its key bytes hold its text's id.
  static constexpr uint8_t kTextFamily = 3;
  static constexpr size_t kBlockRecords = 4096;

  struct stRecord {
    int64_t nCount;
    int64_t tTime;
    uint32_t nUser;  // in m_texts
    uint32_t nPrev;  // in the list of its bucket: towards the least recently counted
    uint32_t nNext;  // towards the most recently counted; in the free list, the next free
    uint8_t bytes[16];
    uint8_t eFamily;
    uint8_t nBucket;
  };
  struct stKey {
    uint8_t eFamily = stPackedAddress::kNotPacked;
    uint8_t bytes[16] = {};
  };

  static int BucketOf(int64_t nCount);
  static uint64_t HashOf(uint8_t eFamily, const uint8_t* pBytes);

  stRecord& At(uint32_t nIndex) {
    return m_vecBlocks[nIndex / kBlockRecords][nIndex % kBlockRecords];
  }
  const stRecord& At(uint32_t nIndex) const {
    return m_vecBlocks[nIndex / kBlockRecords][nIndex % kBlockRecords];
  }
  // The key of an address that may have a record; false when, kept as text,
  // it cannot have one (no record holds the text).
  bool FindKey(std::string_view strAddress, stKey& key) const;
  uint32_t Find(const stKey& key) const;
  uint32_t Find(std::string_view strAddress) const;
  // A new record of the address with count 0, in no list yet; `pKey` is its
  // key when FindKey made it.
  uint32_t Create(std::string_view strAddress, const stKey* pKey);
  void Unlink(uint32_t nIndex);
  void LinkLast(uint32_t nIndex, int nBucket);
  // Moves the record to the end of its count's list.
  void Touch(uint32_t nIndex);
  void Remove(uint32_t nIndex);
  // Evicts the least valuable records but `nKeep` while the map is over
  // its bound; returns how many.
  size_t MakeRoom(uint32_t nKeep);
  void SetUser(stRecord& record, std::string_view strUser);

  const size_t m_nMaxBytes;
  std::vector<std::unique_ptr<stRecord[]>> m_vecBlocks;
  uint32_t m_nCreated = 0;  // records ever made in the blocks, free ones included
  uint32_t m_nFreeHead = kNone;
  size_t m_nSize = 0;
  CIndexTable m_index;
  CTextPool m_texts;
  uint32_t m_nHead[kBuckets];
  uint32_t m_nTail[kBuckets];
};
