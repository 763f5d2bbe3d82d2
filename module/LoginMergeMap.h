#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "IndexTable.h"
#include "LoginInfo.h"
#include "LoginKey.h"

// One of the reporting singleton's two merge maps: merged entries by
// CLoginKey, looked up by the key's hash in an open-addressing index. The
// order in which entries are walked is the keys' (CLoginKey::operator<, the
// order of the ordered map this replaces): they are sorted once per walk,
// not kept in order as they come.
//
// Emptying keeps the entries' memory for the next report period: the key
// and record of a new entry are copied into an entry of a period before, so
// that merging allocates nothing once a period like it has been seen. An
// entry whose strings hold more than kMaxKeptEntryBytes gives them back;
// the number of entries kept follows the periods' use, down by an eighth a
// period below it (at least 1,024), so the memory of a flood goes back
// within the hour after it.
//
// Bounded: IsFull says when the entries in use take more than the bytes
// given at construction, for the owner to send them before the period
// ends; what the entries kept for reuse hold is cut to half the bound at
// each emptying. So a map takes at most one and a half times its bound.
//
// A plain value; not thread-safe: the owner guards it with the lock of the
// map.
class CLoginMergeMap {
 public:
  explicit CLoginMergeMap(size_t nMaxBytes = kDefaultMaxBytes);
  CLoginMergeMap(const CLoginMergeMap&) = delete;
  CLoginMergeMap& operator=(const CLoginMergeMap&) = delete;

  // The record merged under `key`, or null. Valid until the next Add or
  // Clear.
  stLoginInfo* Find(const CLoginKey& key);
  // Adds an entry for `key`, which Find did not find: its record starts
  // empty (count 0, empty strings, false flags) and `fill` sets it; the
  // strings it assigns reuse the entry's memory.
  template <typename Fill>
  void Add(const CLoginKey& key, Fill fill) {
    fill(NewEntry(key));
    AddedEntry();
  }

  // Calls `visit` with every entry in key order; `visit` must not change
  // the map.
  void Walk(const std::function<void(const CLoginKey&, const stLoginInfo&)>& visit);
  // Calls `visit` with every entry in the order they were added, without the
  // sort of Walk; `visit` must not change the map.
  template <typename Visit>
  void ForEachHeld(Visit visit) const {
    for (size_t i = 0; i < m_nUsed; ++i) visit(m_vecEntries[i].key, m_vecEntries[i].info);
  }
  // Removes every entry; their memory stays for the next ones, as above.
  void Clear();

  // Changes the bound; the entries held stay.
  void SetMaxBytes(size_t nMaxBytes) { m_nMaxBytes = nMaxBytes; }

  size_t Size() const { return m_nUsed; }
  bool IsEmpty() const { return m_nUsed == 0; }
  // True when the entries take more than the bound.
  bool IsFull() const { return m_nBytes > m_nMaxBytes; }
  // The memory the entries take: each entry's own, its share of the index
  // and what its strings hold beyond it.
  size_t GetBytes() const { return m_nBytes; }

  // The default bound: 16 MiB, about 45,000 entries of failed attempts
  // (a replay's report period of 27,000 lines merges about 9,500).
  static constexpr size_t kDefaultMaxBytes = 16u << 20;
  // What an entry kept for reuse may hold beyond itself.
  static constexpr size_t kMaxKeptEntryBytes = 1024;

 private:
  struct stEntry {
    CLoginKey key;
    stLoginInfo info;
  };

  static size_t EntryBytes(const stEntry& entry);
  // The record of a new entry for `key`, emptied; AddedEntry indexes it.
  stLoginInfo& NewEntry(const CLoginKey& key);
  void AddedEntry();

  size_t m_nMaxBytes;
  // The first m_nUsed in use, the rest kept for reuse; a deque, so that
  // growing never moves an entry nor holds spare room.
  std::deque<stEntry> m_vecEntries;
  size_t m_nUsed = 0;
  size_t m_nKeep = 0;  // entries kept for the next period
  size_t m_nBytes = 0;
  CIndexTable m_index;
  // The walk's order: each entry with the first 8 bytes of its key's text as
  // a number, compared first; kept for the next walk.
  struct stRank {
    uint64_t nPrefix;
    uint32_t nIndex;
  };
  std::vector<stRank> m_vecOrder;
};
