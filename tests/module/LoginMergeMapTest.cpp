#include "LoginMergeMap.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A field of a few bytes from an alphabet of the separator's bytes, others
// around them, bytes above 0x7f and NUL, so that keys share prefixes, join
// to the same text from other fields and differ only in where fields end.
std::string RandomField(std::mt19937& random) {
  static const char kAlphabet[] = {':', '|', '@', '0', '1', 'a', 'z', '\x7f', '\x80', '\xff', '\0'};
  std::string strField;
  const int nLength = static_cast<int>(random() % 4);
  for (int i = 0; i < nLength; ++i) strField += kAlphabet[random() % sizeof(kAlphabet)];
  return strField;
}

CLoginKey RandomKey(std::mt19937& random) {
  if (random() % 2 == 0) {
    return CLoginKey::MakeLoginKey(RandomField(random), RandomField(random), RandomField(random),
                                   static_cast<int>(random() % 3) * 11);
  }
  return CLoginKey::MakeRawLoginKey(RandomField(random), RandomField(random), RandomField(random),
                                    "SSH", RandomField(random), 22, random() % 2 == 0,
                                    random() % 3 == 0 ? RandomField(random) + "FP" : "");
}

// The entries leave in the order an ordered map of the keys gives, period
// after period, while the entries of one period are reused for the next;
// a reused entry holds nothing of what it held before.
TEST(LoginMergeMapTest, WalksInTheOrderedMapsOrderPeriodAfterPeriod) {
  std::mt19937 random(3);
  CLoginMergeMap map;
  for (int nPeriod = 0; nPeriod < 6; ++nPeriod) {
    SCOPED_TRACE(nPeriod);
    std::map<CLoginKey, int> mapReference;
    const int nEvents = nPeriod % 2 == 0 ? 3000 : 300;
    for (int i = 0; i < nEvents; ++i) {
      const CLoginKey key = RandomKey(random);
      ++mapReference[key];
      stLoginInfo* pInfo = map.Find(key);
      if (pInfo != nullptr) {
        pInfo->AddCount(1);
        continue;
      }
      // Only raw keys carry a fingerprint, as in the sender's maps.
      const bool bRaw = key.GetFieldCount() > CLoginKey::kLoginPort + 1;
      map.Add(key, [&](stLoginInfo& info) {
        EXPECT_EQ(0, info.m_nCount);
        EXPECT_TRUE(info.m_strPid.empty() && info.m_strTime.empty() && info.m_strSrcPort.empty() &&
                    info.m_strPortList.empty() && info.m_strFingerprint.empty() &&
                    !info.m_bSuccess && !info.m_bInvalidUser);
        info.m_nCount = 1;
        info.m_strPid = key.GetText();
        if (bRaw) info.m_strFingerprint = std::string(60, 'f');
        info.m_bInvalidUser = bRaw;
      });
    }
    std::vector<std::pair<CLoginKey, int>> vecWalked;
    map.Walk([&](const CLoginKey& key, const stLoginInfo& info) {
      EXPECT_EQ(key.GetText(), info.m_strPid);
      vecWalked.emplace_back(key, info.m_nCount);
    });
    ASSERT_EQ(mapReference.size(), vecWalked.size());
    EXPECT_TRUE(std::equal(mapReference.begin(), mapReference.end(), vecWalked.begin(),
                           [](const std::pair<const CLoginKey, int>& expected,
                              const std::pair<CLoginKey, int>& walked) {
                             return expected.first == walked.first &&
                                    expected.second == walked.second;
                           }));
    map.Clear();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(0u, map.GetBytes());
    map.Walk([](const CLoginKey&, const stLoginInfo&) { ADD_FAILURE() << "walked an entry"; });
  }
}

// Full when the entries take more than the bound, long strings counted
// with what they hold; an emptied map takes nothing.
TEST(LoginMergeMapTest, IsFullWhenItsEntriesTakeMoreThanTheBound) {
  CLoginMergeMap map(20000);
  int nAdded = 0;
  while (!map.IsFull()) {
    map.Add(CLoginKey::MakeLoginKey("10.0.0." + std::to_string(nAdded++), "root", "SSHLOGIN", 22),
            [](stLoginInfo& info) { info.m_nCount = 1; });
  }
  EXPECT_GT(nAdded, 20);
  EXPECT_GT(map.GetBytes(), 20000u);
  map.Clear();
  EXPECT_FALSE(map.IsFull());
  // One entry with a long user fills the map by itself.
  map.Add(CLoginKey::MakeLoginKey("10.0.0.1", std::string(30000, 'u'), "SSHLOGIN", 22),
          [](stLoginInfo& info) { info.m_nCount = 1; });
  EXPECT_TRUE(map.IsFull());
}

}  // namespace
