#include "IndexTable.h"

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Values stored under few hashes, so that runs of slots collide, wrap past
// the end of the table and are closed up by erasing in every order: at each
// step, every value is found under its hash and no value is found twice or
// under another hash, as a reference map says.
TEST(IndexTableTest, FindsWhatAReferenceMapHoldsThroughGrowthErasureAndShrinking) {
  std::mt19937_64 random(11);
  for (int nRound = 0; nRound < 4; ++nRound) {
    SCOPED_TRACE(nRound);
    CIndexTable table;
    std::map<uint32_t, uint64_t> mapHashOf;  // value -> hash
    const uint64_t nHashes = nRound == 0 ? 3 : 200;
    auto check = [&] {
      ASSERT_EQ(mapHashOf.size(), table.Size());
      for (const auto& held : mapHashOf) {
        std::set<uint32_t> setSeen;
        // Every value under the hash comes up once when the search asks for
        // it and passes over the others.
        uint32_t nFound = table.Find(held.second, [&](uint32_t nValue) {
          EXPECT_TRUE(setSeen.insert(nValue).second);
          EXPECT_EQ(held.second, mapHashOf.at(nValue));
          return nValue == held.first;
        });
        ASSERT_EQ(held.first, nFound);
      }
    };
    uint32_t nNext = 0;
    for (int nStep = 0; nStep < 3000; ++nStep) {
      const bool bInsert = mapHashOf.empty() || random() % 3 != 0;
      if (bInsert) {
        // The same hash in its high or low half: Tag folds both.
        const uint64_t nHash = random() % nHashes * (nRound == 3 ? 0x100000000ULL : 0x9e3779b9ULL);
        table.Insert(nHash, nNext);
        mapHashOf[nNext++] = nHash;
      } else {
        auto it = mapHashOf.begin();
        std::advance(it, static_cast<long>(random() % mapHashOf.size()));
        EXPECT_TRUE(table.Erase(it->second, it->first));
        EXPECT_FALSE(table.Erase(it->second, it->first));
        mapHashOf.erase(it);
      }
      if (nStep % 97 == 0) check();
      if (nStep % 500 == 499) table.Shrink();
    }
    check();
    for (auto it = mapHashOf.begin(); it != mapHashOf.end();) {
      EXPECT_TRUE(table.Erase(it->second, it->first));
      it = mapHashOf.erase(it);
    }
    EXPECT_EQ(0u, table.Size());
    EXPECT_EQ(CIndexTable::kNoValue, table.Find(0, [](uint32_t) { return true; }));
  }
}

TEST(IndexTableTest, ClearKeepsMemoryAndShrinkGivesItBack) {
  CIndexTable table;
  for (uint32_t i = 0; i < 10000; ++i) table.Insert(i * 0x9e3779b97f4a7c15ULL, i);
  const size_t nGrown = table.GetBytes();
  EXPECT_GE(nGrown, 10000 * 8 * 4 / 3);
  table.Clear();
  EXPECT_EQ(0u, table.Size());
  EXPECT_EQ(nGrown, table.GetBytes());
  EXPECT_EQ(CIndexTable::kNoValue,
            table.Find(5 * 0x9e3779b97f4a7c15ULL, [](uint32_t) { return true; }));
  table.Insert(7, 7);
  table.Shrink();
  EXPECT_LT(table.GetBytes(), 1024u);
  EXPECT_EQ(7u, table.Find(7, [](uint32_t nValue) { return nValue == 7; }));
}

}  // namespace
