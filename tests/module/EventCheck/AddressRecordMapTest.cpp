#include "EventCheck/AddressRecordMap.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

const time_t kNow = 1741168862;

// Room for `nRecords` records whose user names are all one short name (the
// name's entry takes less than a record).
size_t RoomFor(size_t nRecords) { return nRecords * CAddressRecordMap::kRecordBytes + 100; }

// Every address held with its count, in the order the map would evict them.
std::vector<std::pair<std::string, long>> Held(const CAddressRecordMap& map) {
  std::vector<std::pair<std::string, long>> vecHeld;
  map.ForEach([&](const std::string& strAddress, const CLoginEvent& record) {
    vecHeld.emplace_back(strAddress, record.m_nCount);
  });
  return vecHeld;
}

struct stEvictionCase {
  const char* pszName;
  size_t nRoom;  // records
  // Each step counts attempts for an address, one second after the last.
  std::vector<std::pair<std::string, long>> vecSteps;
  // What is held at the end, least valuable first.
  std::vector<std::pair<std::string, long>> vecHeld;
  size_t nEvicted;
};

// The record with the fewest attempts goes first and, of equals, the one
// counted least recently; the record being counted stays whatever it
// holds; counts from 7 on are compared by their power of two. The counts
// of the records kept are never touched.
TEST(AddressRecordMapTest, EvictsTheFewestAttemptsAndOfThoseTheOldest) {
  const stEvictionCase kCases[] = {
      {"fewest attempts first",
       3,
       {{"10.0.0.1", 3}, {"10.0.0.2", 1}, {"10.0.0.3", 2}, {"10.0.0.4", 1}},
       {{"10.0.0.4", 1}, {"10.0.0.3", 2}, {"10.0.0.1", 3}},
       1},
      {"of equal counts the least recently counted",
       3,
       {{"10.0.0.1", 1}, {"10.0.0.2", 1}, {"10.0.0.3", 1}, {"10.0.0.1", 0}, {"10.0.0.4", 1}},
       {{"10.0.0.3", 1}, {"10.0.0.4", 1}, {"10.0.0.1", 2}},
       1},
      {"the address being counted stays, though it has the fewest",
       2,
       {{"10.0.0.1", 5}, {"10.0.0.2", 5}, {"10.0.0.3", 1}},
       {{"10.0.0.3", 1}, {"10.0.0.2", 5}},
       1},
      {"a flood churns through its own records and keeps the others",
       3,
       {{"10.0.0.1", 6},
        {"10.0.0.2", 2},
        {"10.0.1.1", 1},
        {"10.0.1.2", 1},
        {"10.0.1.3", 1},
        {"10.0.1.4", 1}},
       {{"10.0.1.4", 1}, {"10.0.0.2", 2}, {"10.0.0.1", 6}},
       3},
      {"from 7 on by powers of two: 8 to 15 are one value, older first",
       3,
       {{"10.0.0.1", 15}, {"10.0.0.2", 8}, {"10.0.0.3", 16}, {"10.0.0.4", 7}, {"10.0.0.5", 1}},
       {{"10.0.0.5", 1}, {"10.0.0.2", 8}, {"10.0.0.3", 16}},
       2},
      {"an evicted address comes back from 1",
       2,
       {{"10.0.0.1", 4}, {"10.0.0.2", 2}, {"10.0.0.3", 3}, {"10.0.0.2", 1}},
       {{"10.0.0.2", 1}, {"10.0.0.1", 4}},
       2},
      // The texts count against the bound too: "2001:DB8::1" is no spelling
      // that packs, a record apart whose text takes room.
      {"text and IPv6 addresses like any other",
       3,
       {{"2001:db8::1", 2}, {"2001:DB8::1", 1}, {"2001:db8:0::1", 3}},
       {{"2001:db8::1", 2}, {"2001:db8:0::1", 3}},
       1},
  };
  for (const stEvictionCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    CAddressRecordMap map(RoomFor(c.nRoom));
    size_t nEvicted = 0;
    time_t tWhen = kNow;
    for (const auto& step : c.vecSteps) {
      long nBefore = -1;
      long nAfter = -1;
      // 0 attempts stands for one more of an address held: its count grows.
      const long nAttempts = step.second == 0 ? 1 : step.second;
      nEvicted += map.Count(step.first, "root", nAttempts, ++tWhen,
                            CAddressRecordMap::kTimeOfLatest, nBefore, nAfter);
      EXPECT_EQ(nBefore + nAttempts, nAfter);
      EXPECT_LE(map.GetBytes(), map.GetMaxBytes());
    }
    EXPECT_EQ(c.vecHeld, Held(map));
    EXPECT_EQ(c.nEvicted, nEvicted);
  }
}

// However many addresses come, and however long their user names or
// address texts, the map stays within its bound; the addresses it keeps are
// counted exactly.
TEST(AddressRecordMapTest, StaysWithinItsBoundWhateverComes) {
  struct stFlood {
    const char* pszName;
    std::string (*pfnAddress)(int);
    std::string (*pfnUser)(int);
  } const kFloods[] = {
      {"fresh addresses",
       [](int i) {
         return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                std::to_string(i % 256);
       },
       [](int) { return std::string("root"); }},
      {"long user names of their own",
       [](int i) { return "2001:db8::" + std::to_string(i % 10000 + 1); },
       [](int i) { return std::string(4000, 'u') + std::to_string(i); }},
      {"long address texts", [](int i) { return std::string(3000, 'a') + std::to_string(i); },
       [](int) { return std::string("root"); }},
  };
  const size_t kMaxBytes = 200 * 1024;
  for (const stFlood& flood : kFloods) {
    SCOPED_TRACE(flood.pszName);
    CAddressRecordMap map(kMaxBytes);
    long nBefore = 0;
    long nAfter = 0;
    // One address that keeps coming back stays and is counted exactly.
    for (int i = 0; i < 20000; ++i) {
      map.Count(flood.pfnAddress(i), flood.pfnUser(i), 1, kNow, CAddressRecordMap::kTimeOfLatest,
                nBefore, nAfter);
      if (i % 10 == 0) {
        map.Count("192.0.2.7", "root", 1, kNow, CAddressRecordMap::kTimeOfLatest, nBefore, nAfter);
        ASSERT_EQ(i / 10 + 1, nAfter);
      }
      ASSERT_LE(map.GetBytes(), kMaxBytes);
    }
    EXPECT_GT(map.Size(), 1u);
    long nCount = 0;
    EXPECT_TRUE(map.GetCount("192.0.2.7", nCount));
    EXPECT_EQ(2000, nCount);
  }
}

// A map walked and taken back record by record is the same map: the same
// records, and the same order of eviction.
TEST(AddressRecordMapTest, RecordsWalkedAndTakenBackGiveTheSameMap) {
  CAddressRecordMap map(1 << 20);
  long nBefore = 0;
  long nAfter = 0;
  const std::pair<const char*, long> kCounts[] = {
      {"192.0.2.7", 3},       {"2001:db8::7", 1}, {"host.example", 12}, {"10.0.0.1", 1},
      {"::ffff:10.0.0.2", 7}, {"010.0.0.3", 2},   {"192.0.2.7", 1}};
  time_t tWhen = kNow;
  for (const auto& count : kCounts) {
    map.Count(count.first, std::string("user-") + count.first, count.second, ++tWhen,
              CAddressRecordMap::kTimeOfFirst, nBefore, nAfter);
  }
  std::vector<std::pair<std::string, CLoginEvent>> vecWalked;
  map.ForEach([&](const std::string& strAddress, const CLoginEvent& record) {
    EXPECT_EQ(record.m_nCount, record.m_nTotal);
    vecWalked.emplace_back(strAddress, record);
  });
  ASSERT_EQ(6u, vecWalked.size());
  EXPECT_EQ("2001:db8::7", vecWalked[0].first);  // the least valuable first
  EXPECT_EQ("10.0.0.1", vecWalked[1].first);
  EXPECT_EQ("host.example", vecWalked.back().first);
  EXPECT_EQ("192.0.2.7", vecWalked[3].first);
  EXPECT_EQ(4, vecWalked[3].second.m_nCount);
  EXPECT_EQ(kNow + 1, vecWalked[3].second.m_tLastTime);  // of its first attempt
  EXPECT_EQ("user-192.0.2.7", vecWalked[3].second.m_strUser);

  // Bounded at what the records take: full, and not over.
  CAddressRecordMap copy(map.GetBytes());
  size_t nEvicted = 0;
  for (const auto& walked : vecWalked) {
    EXPECT_TRUE(copy.Insert(walked.first, walked.second, nEvicted));
    EXPECT_EQ(0u, nEvicted);
  }
  EXPECT_FALSE(copy.Insert("192.0.2.7", vecWalked[0].second, nEvicted));
  EXPECT_FALSE(copy.Insert("192.0.2.99", CLoginEvent(), nEvicted));  // no count
  EXPECT_EQ(Held(map), Held(copy));
  // A new address evicts what the original map would have: the least
  // recently counted of the single attempts.
  EXPECT_EQ(1u, copy.Count("192.0.2.99", "root", 1, kNow, CAddressRecordMap::kTimeOfLatest, nBefore,
                           nAfter));
  long nCount = 0;
  EXPECT_FALSE(copy.GetCount("2001:db8::7", nCount));
  EXPECT_TRUE(copy.GetCount("10.0.0.1", nCount));
}

}  // namespace
