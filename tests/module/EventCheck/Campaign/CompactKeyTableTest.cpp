#include "EventCheck/Campaign/CompactKeyTable.h"

#include <cstdint>
#include <unordered_map>

#include <gtest/gtest.h>

#include "EventCheck/Campaign/CampaignKey.h"

namespace {

// The table against a map, through inserts, look-ups and every kind of
// removal, on keys that crowd into few slots (small tables, long runs that
// wrap around the array's end).
TEST(CompactKeyTableTest, HoldsWhatAMapHoldsThroughEveryChange) {
  CCompactKeyTable<uint32_t> table;
  std::unordered_map<uint64_t, uint32_t> map;
  uint64_t nState = 7;
  auto next = [&nState] { return campaign::Mix(++nState); };
  for (int nRound = 0; nRound < 20000; ++nRound) {
    // Few distinct keys, so that removals hit.
    const uint64_t nKey = campaign::Mix(next() % 3000);
    switch (next() % 8) {
      case 0:
      case 1:
      case 2:
      case 3: {
        bool bInserted = false;
        uint32_t& nValue = table.FindOrInsert(nKey, bInserted);
        EXPECT_EQ(map.count(nKey) == 0, bInserted);
        nValue += 1;
        map[nKey] += 1;
        break;
      }
      case 4:
      case 5:
        EXPECT_EQ(map.erase(nKey) == 1, table.Erase(nKey));
        break;
      case 6: {
        const uint32_t* pValue = table.Find(nKey);
        auto it = map.find(nKey);
        ASSERT_EQ(it != map.end(), pValue != nullptr);
        if (pValue != nullptr) {
          EXPECT_EQ(it->second, *pValue);
        }
        break;
      }
      default:
        if (nRound % 500 == 7) {
          // Every value that is a multiple of 3.
          size_t nErased = table.EraseIf([](uint64_t, uint32_t n) { return n % 3 == 0; });
          size_t nExpected = 0;
          for (auto it = map.begin(); it != map.end();) {
            if (it->second % 3 == 0) {
              it = map.erase(it);
              ++nExpected;
            } else {
              ++it;
            }
          }
          EXPECT_EQ(nExpected, nErased);
        }
        break;
    }
    ASSERT_EQ(map.size(), table.Size());
  }
  size_t nSeen = 0;
  table.ForEach([&](uint64_t nKey, uint32_t nValue) {
    ++nSeen;
    ASSERT_EQ(1u, map.count(nKey));
    EXPECT_EQ(map[nKey], nValue);
  });
  EXPECT_EQ(map.size(), nSeen);
}

// Eviction takes about an eighth, the lowest scores first, never the one
// kept, and also when every entry has the same score.
TEST(CompactKeyTableTest, EraseLowestTakesAnEighthOfTheLeastWorth) {
  for (bool bSameScore : {false, true}) {
    SCOPED_TRACE(bSameScore);
    CCompactKeyTable<uint32_t> table;
    const int kEntries = 40000;
    for (int i = 0; i < kEntries; ++i) {
      bool bInserted = false;
      table.FindOrInsert(campaign::Mix(i), bInserted) = bSameScore ? 5 : static_cast<uint32_t>(i);
    }
    const uint64_t nKeep = campaign::Mix(3);
    const size_t nErased = table.EraseLowest(nKeep, [](uint32_t n) { return uint64_t{n}; });
    EXPECT_GT(nErased, kEntries / 8 * 8 / 10);
    EXPECT_LT(nErased, kEntries / 8 * 12 / 10);
    EXPECT_NE(nullptr, table.Find(nKeep));
    if (!bSameScore) {
      // What went was the lowest: none of the upper half.
      size_t nUpperGone = 0;
      for (int i = kEntries / 2; i < kEntries; ++i) {
        if (table.Find(campaign::Mix(i)) == nullptr) ++nUpperGone;
      }
      EXPECT_EQ(0u, nUpperGone);
    }
  }
}

}  // namespace
