/*
 * Checks that messages and notices sent from many threads reach their sink one call at a time, and
 * that sending without a sink does no harm. Each concurrent test installs a lambda that captures
 * locals by reference, starts kThreads senders, joins them, removes the sink and only then reads
 * what the lambda gathered. The sink has to go before the test returns, or it would still refer to
 * locals that no longer exist.
 */
#include "agent/MsgTransmit.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/MtIntf.h"

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 500;

TEST(MsgTransmitTest, WithoutSinkMessagesAreDropped) {
  GetMsgTransmitInstance()->SetSink(nullptr);
  EXPECT_EQ(-1, GetMsgTransmitInstance()->SendMessage("T_MSG_WARN", "{}", "", 2, 0));
  CMtIntf::SetSink(nullptr);
  // Nothing is asserted here: with no sink set, the call only has to return.
  CMtIntf::AddExceptonInfo("sys_login_config_error", 0, false, true);
}

TEST(MsgTransmitTest, ConcurrentSendsReachSinkOneAtATime) {
  // Deliberately unsynchronised state in the sink: the service must
  // serialise the calls (ThreadSanitizer checks this too).
  std::map<std::string, int> mapCounts;
  int nInSink = 0;
  std::atomic<bool> bOverlap{false};
  GetMsgTransmitInstance()->SetSink([&](const std::string& strType, const std::string& strBody) {
    // A call that enters before the previous one has counted down again can see 2 here, which
    // marks the overlap.
    if (++nInSink != 1) bOverlap = true;
    // The body starts with the thread index, so thread 3 counts under "T_MSG_LOGIN_INFO:3". One
    // character is enough only while kThreads is at most 10.
    ++mapCounts[strType + ":" + strBody.substr(0, 1)];
    --nInSink;
  });
  std::vector<std::thread> vecThreads;
  std::atomic<int> nRefused{0};
  for (int t = 0; t < kThreads; ++t) {
    vecThreads.emplace_back([t, &nRefused] {
      const char* pszType = t % 2 == 0 ? "T_MSG_WARN" : "T_MSG_LOGIN_INFO";
      for (int i = 0; i < kPerThread; ++i) {
        std::string strBody = std::to_string(t) + "{\"n\":" + std::to_string(i) + "}";
        if (GetMsgTransmitInstance()->SendMessage(pszType, strBody, "", 2, 0) != 0) {
          ++nRefused;
        }
      }
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
  GetMsgTransmitInstance()->SetSink(nullptr);

  EXPECT_FALSE(bOverlap.load());
  EXPECT_EQ(0, nRefused.load());
  ASSERT_EQ(static_cast<size_t>(kThreads), mapCounts.size());
  for (int t = 0; t < kThreads; ++t) {
    const char* pszType = t % 2 == 0 ? "T_MSG_WARN" : "T_MSG_LOGIN_INFO";
    EXPECT_EQ(kPerThread, mapCounts[std::string(pszType) + ":" + std::to_string(t)]);
  }
}

TEST(MtIntfTest, ConcurrentNoticesReachSinkOneAtATime) {
  std::vector<unsigned long> vecCodes;
  CMtIntf::SetSink([&](const std::string& strName, unsigned long nCode, bool bFlag1, bool bFlag2) {
    // The vector has no lock, so the final count of 8 * 500 = 4000 relies on the calls being
    // serialised.
    if (strName == "sys_log_file_size_change" && bFlag1 && !bFlag2) vecCodes.push_back(nCode);
  });
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < kThreads; ++t) {
    vecThreads.emplace_back([] {
      for (int i = 0; i < kPerThread; ++i) {
        CMtIntf::AddExceptonInfo("sys_log_file_size_change", 1, true, false);
      }
    });
  }
  for (std::thread& thread : vecThreads) thread.join();
  CMtIntf::SetSink(nullptr);
  EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), vecCodes.size());
}

}  // namespace
