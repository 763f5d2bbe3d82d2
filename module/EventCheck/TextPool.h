#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "IndexTable.h"

// Texts that many records name, each kept once with the number of records
// that hold it: the user names of the per-address records, and the
// addresses that records keep as text. A record holds a text's id, a 32-bit
// number that stays the text's while anyone holds it. A plain value; not
// thread-safe: its owner guards it with the lock of the records.
class CTextPool {
 public:
  static constexpr uint32_t kNoText = UINT32_MAX;

  CTextPool() = default;
  CTextPool(const CTextPool&) = delete;
  CTextPool& operator=(const CTextPool&) = delete;

  // The id of `strText`, held by one more record; the text is added when
  // new.
  uint32_t Hold(std::string_view strText);
  // The id of `strText` when some record holds it, else kNoText.
  uint32_t Find(std::string_view strText) const;
  // One holder less for the id; the text goes with its last holder.
  void Release(uint32_t nId);
  // The text of an id held.
  const std::string& Text(uint32_t nId) const { return m_vecEntries[nId].strText; }

  size_t Size() const { return m_index.Size(); }
  // The memory the texts held take: their entries, their share of the
  // index and what each text holds beyond its entry.
  size_t GetBytes() const;

 private:
  struct stEntry {
    std::string strText;
    uint64_t nHash = 0;
    uint32_t nHolders = 0;  // 0: a free entry
  };

  // A deque: growing moves no entry and holds no spare room.
  std::deque<stEntry> m_vecEntries;
  std::vector<uint32_t> m_vecFree;  // entries to use again
  CIndexTable m_index;
  size_t m_nTextBytes = 0;  // of the texts held, beyond their entries
};
