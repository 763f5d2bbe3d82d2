/*
 * Counts attempts per source address within a memory bound. Count and Insert find or create a
 * record, set its count, move it to the tail of the list for that count, then evict from the heads
 * of the lowest lists until the map fits. Records are named by index, and m_index finds them by a
 * hash of family and key bytes. An address that cannot be packed is keyed by its id in m_texts,
 * which also holds the user names. Removed records go on a free list for the next Create.
 */
#include "EventCheck/AddressRecordMap.h"

#include <cstring>
#include <limits>

#include "KeyHash.h"

// The fields take 46 bytes, padded to 48. An 8-byte slot at three eighths full costs 21.3 bytes
// per record, rounded up to 22, so a record counts for 70.
const size_t CAddressRecordMap::kRecordBytes = sizeof(CAddressRecordMap::stRecord) + 22;

CAddressRecordMap::CAddressRecordMap(size_t nMaxBytes) : m_nMaxBytes(nMaxBytes) {
  for (int i = 0; i < kBuckets; ++i) m_nHead[i] = m_nTail[i] = kNone;
}

// Counts 1 to 6 have buckets 0 to 5 to themselves; above that the power of two decides. The
// largest int64_t has a log2 of 62 and lands in 66, the last of the 67 buckets.
int CAddressRecordMap::BucketOf(int64_t nCount) {
  if (nCount <= 6) return nCount < 1 ? 0 : static_cast<int>(nCount - 1);
  const int nLog2 = 63 - __builtin_clzll(static_cast<unsigned long long>(nCount));
  return nLog2 + 4;  // 7 in 6, 8 to 15 in 7, ..., up to 66
}

uint64_t CAddressRecordMap::HashOf(uint8_t eFamily, const uint8_t* pBytes) {
  uint64_t nLow;
  uint64_t nHigh;
  memcpy(&nLow, pBytes, sizeof(nLow));
  memcpy(&nHigh, pBytes + 8, sizeof(nHigh));
  // The family goes into the hash because a text id and a packed address can have the same key
  // bytes.
  return HashMix(nLow ^ HashSeed() ^ (static_cast<uint64_t>(eFamily) << 56),
                 nHigh ^ 0x8ebc6af09c88c6e3ULL);
}

bool CAddressRecordMap::FindKey(std::string_view strAddress, stKey& key) const {
  stPackedAddress packed;
  if (PackAddress(strAddress, packed)) {
    key.eFamily = packed.eFamily;
    memcpy(key.bytes, packed.bytes, sizeof(key.bytes));
    return true;
  }
  const uint32_t nText = m_texts.Find(strAddress);
  // The pool also holds user names, so an id found here may belong to no address; Find then
  // misses, and Create takes its own hold on the text.
  if (nText == CTextPool::kNoText) return false;
  key.eFamily = kTextFamily;
  memset(key.bytes, 0, sizeof(key.bytes));
  memcpy(key.bytes, &nText, sizeof(nText));
  return true;
}

uint32_t CAddressRecordMap::Find(const stKey& key) const {
  return m_index.Find(HashOf(key.eFamily, key.bytes), [&](uint32_t nIndex) {
    const stRecord& record = At(nIndex);
    return record.eFamily == key.eFamily && memcmp(record.bytes, key.bytes, sizeof(key.bytes)) == 0;
  });
}

uint32_t CAddressRecordMap::Find(std::string_view strAddress) const {
  stKey key;
  if (!FindKey(strAddress, key)) return kNone;
  return Find(key);
}

uint32_t CAddressRecordMap::Create(std::string_view strAddress, const stKey* pKey) {
  uint32_t nIndex = m_nFreeHead;
  if (nIndex != kNone) {
    m_nFreeHead = At(nIndex).nNext;
  } else {
    // A block is added when the count of records made reaches a multiple of 4096. The vector may
    // reallocate, but the arrays it points to stay put, so references to records survive.
    if (m_nCreated % kBlockRecords == 0) {
      m_vecBlocks.emplace_back(new stRecord[kBlockRecords]);
    }
    nIndex = m_nCreated++;
  }
  stRecord& record = At(nIndex);
  record.nCount = 0;
  record.tTime = 0;
  record.nUser = CTextPool::kNoText;
  record.nPrev = record.nNext = kNone;
  record.nBucket = kFree;
  stPackedAddress packed;
  if (pKey != nullptr && pKey->eFamily != kTextFamily) {
    record.eFamily = pKey->eFamily;
    memcpy(record.bytes, pKey->bytes, sizeof(record.bytes));
  } else if (pKey == nullptr && PackAddress(strAddress, packed)) {
    record.eFamily = packed.eFamily;
    memcpy(record.bytes, packed.bytes, sizeof(record.bytes));
  } else {
    const uint32_t nText = m_texts.Hold(strAddress);
    record.eFamily = kTextFamily;
    memset(record.bytes, 0, sizeof(record.bytes));
    memcpy(record.bytes, &nText, sizeof(nText));
  }
  m_index.Insert(HashOf(record.eFamily, record.bytes), nIndex);
  ++m_nSize;
  return nIndex;
}

void CAddressRecordMap::Unlink(uint32_t nIndex) {
  stRecord& record = At(nIndex);
  if (record.nBucket == kFree) return;
  if (record.nPrev != kNone) {
    At(record.nPrev).nNext = record.nNext;
  } else {
    m_nHead[record.nBucket] = record.nNext;
  }
  if (record.nNext != kNone) {
    At(record.nNext).nPrev = record.nPrev;
  } else {
    m_nTail[record.nBucket] = record.nPrev;
  }
  record.nPrev = record.nNext = kNone;
  record.nBucket = kFree;
}

void CAddressRecordMap::LinkLast(uint32_t nIndex, int nBucket) {
  stRecord& record = At(nIndex);
  record.nBucket = static_cast<uint8_t>(nBucket);
  record.nNext = kNone;
  record.nPrev = m_nTail[nBucket];
  if (record.nPrev != kNone) {
    At(record.nPrev).nNext = nIndex;
  } else {
    m_nHead[nBucket] = nIndex;
  }
  m_nTail[nBucket] = nIndex;
}

// Picks the list from the current count, so the count must be set before the call. Going from 7 to
// 8 moves a record from bucket 6 to 7; one already last in its list stays.
void CAddressRecordMap::Touch(uint32_t nIndex) {
  const int nBucket = BucketOf(At(nIndex).nCount);
  if (At(nIndex).nBucket == nBucket && m_nTail[nBucket] == nIndex) return;
  Unlink(nIndex);
  LinkLast(nIndex, nBucket);
}

void CAddressRecordMap::Remove(uint32_t nIndex) {
  Unlink(nIndex);
  stRecord& record = At(nIndex);
  // The index entry is found by hashing the key bytes, so it goes before the record is reused. The
  // address text and the user name are released separately, as each has its own hold.
  m_index.Erase(HashOf(record.eFamily, record.bytes), nIndex);
  if (record.eFamily == kTextFamily) {
    uint32_t nText;
    memcpy(&nText, record.bytes, sizeof(nText));
    m_texts.Release(nText);
  }
  if (record.nUser != CTextPool::kNoText) m_texts.Release(record.nUser);
  record.nUser = CTextPool::kNoText;
  record.eFamily = stPackedAddress::kNotPacked;
  // From here nNext links free records, no longer a bucket's list.
  record.nNext = m_nFreeHead;
  m_nFreeHead = nIndex;
  --m_nSize;
}

size_t CAddressRecordMap::GetBytes() const { return m_nSize * kRecordBytes + m_texts.GetBytes(); }

size_t CAddressRecordMap::MakeRoom(uint32_t nKeep) {
  size_t nEvicted = 0;
  // The last record stays even when it alone exceeds the bound.
  while (m_nSize > 1 && GetBytes() > m_nMaxBytes) {
    uint32_t nVictim = kNone;
    for (int nBucket = 0; nBucket < kBuckets && nVictim == kNone; ++nBucket) {
      nVictim = m_nHead[nBucket];
      // The record being counted may head its list; its successor is taken instead, or the search
      // goes on in the next bucket when there is none.
      if (nVictim == nKeep) nVictim = At(nVictim).nNext;
    }
    if (nVictim == kNone) break;
    Remove(nVictim);
    ++nEvicted;
  }
  return nEvicted;
}

void CAddressRecordMap::SetUser(stRecord& record, std::string_view strUser) {
  if (record.nUser != CTextPool::kNoText) {
    if (std::string_view(m_texts.Text(record.nUser)) == strUser) return;
    m_texts.Release(record.nUser);
  }
  record.nUser = m_texts.Hold(strUser);
}

size_t CAddressRecordMap::Count(std::string_view strAddress, std::string_view strUser,
                                long nAttempts, time_t tNow, TimeRule eRule, long& nBefore,
                                long& nAfter) {
  stKey key;
  const bool bKeyed = FindKey(strAddress, key);
  uint32_t nIndex = bKeyed ? Find(key) : kNone;
  const bool bNew = nIndex == kNone;
  if (bNew) nIndex = Create(strAddress, bKeyed ? &key : nullptr);
  stRecord& record = At(nIndex);
  nBefore = static_cast<long>(record.nCount);
  // Compares before adding, so the sum cannot overflow: 5 attempts on a count 2 below the maximum
  // give the maximum.
  record.nCount = record.nCount > std::numeric_limits<int64_t>::max() - nAttempts
                      ? std::numeric_limits<int64_t>::max()
                      : record.nCount + nAttempts;
  nAfter = static_cast<long>(record.nCount);
  if (bNew || eRule == kTimeOfLatest) record.tTime = tNow;
  SetUser(record, strUser);
  Touch(nIndex);
  // Runs after SetUser, so that the bytes of a new user name are part of what must fit.
  return MakeRoom(nIndex);
}

bool CAddressRecordMap::GetCount(std::string_view strAddress, long& nCount) const {
  const uint32_t nIndex = Find(strAddress);
  if (nIndex == kNone) return false;
  nCount = static_cast<long>(At(nIndex).nCount);
  return true;
}

bool CAddressRecordMap::Erase(std::string_view strAddress) {
  const uint32_t nIndex = Find(strAddress);
  if (nIndex == kNone) return false;
  Remove(nIndex);
  return true;
}

size_t CAddressRecordMap::EraseOlderThan(time_t tNow, time_t nLifetime) {
  size_t nErased = 0;
  for (int nBucket = 0; nBucket < kBuckets; ++nBucket) {
    for (uint32_t nIndex = m_nHead[nBucket]; nIndex != kNone;) {
      // Read before Remove, which overwrites nNext with the free list's link.
      const uint32_t nNext = At(nIndex).nNext;
      // A record exactly nLifetime old stays: with 3600, an age of 3601 is the first to go.
      if (tNow - At(nIndex).tTime > nLifetime) {
        Remove(nIndex);
        ++nErased;
      }
      nIndex = nNext;
    }
  }
  if (nErased > 0) m_index.Shrink();
  return nErased;
}

// Walks the buckets upwards and each list from its head. The same string and event objects are
// refilled for each call, so fn must copy what it keeps, and it must not change the map during the
// walk.
void CAddressRecordMap::ForEach(
    const std::function<void(const std::string& strAddress, const CLoginEvent& record)>& fn) const {
  std::string strAddress;
  CLoginEvent event;
  for (int nBucket = 0; nBucket < kBuckets; ++nBucket) {
    for (uint32_t nIndex = m_nHead[nBucket]; nIndex != kNone; nIndex = At(nIndex).nNext) {
      const stRecord& record = At(nIndex);
      if (record.eFamily == kTextFamily) {
        uint32_t nText;
        memcpy(&nText, record.bytes, sizeof(nText));
        strAddress = m_texts.Text(nText);
      } else {
        stPackedAddress packed;
        packed.eFamily = static_cast<stPackedAddress::Family>(record.eFamily);
        memcpy(packed.bytes, record.bytes, sizeof(packed.bytes));
        RenderAddress(packed, strAddress);
      }
      event.m_nCount = static_cast<long>(record.nCount);
      event.m_nTotal = event.m_nCount;
      event.m_tLastTime = static_cast<time_t>(record.tTime);
      event.m_strUser =
          record.nUser == CTextPool::kNoText ? std::string() : m_texts.Text(record.nUser);
      fn(strAddress, event);
    }
  }
}

bool CAddressRecordMap::Insert(std::string_view strAddress, const CLoginEvent& record,
                               size_t& nEvicted) {
  nEvicted = 0;
  if (record.m_nCount < 1 || Find(strAddress) != kNone) return false;
  const uint32_t nIndex = Create(strAddress, nullptr);
  stRecord& held = At(nIndex);
  held.nCount = record.m_nCount;
  held.tTime = record.m_tLastTime;
  SetUser(held, record.m_strUser);
  // As in Count, the count is already set, so Touch picks the right list before MakeRoom looks for
  // victims.
  Touch(nIndex);
  nEvicted = MakeRoom(nIndex);
  return true;
}
