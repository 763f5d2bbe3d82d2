/*
 * Checks the handler registry: the order of calls, the handles, and what removal does while a
 * notification is running. The manager is a singleton shared by all these tests, so the fixture's
 * Add records each handle and the destructor removes them.
 */
#include "agent/ConfMsgHandlerMgr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class CHandler : public IConfMsgHandler {
 public:
  explicit CHandler(std::function<void()> onMsg = nullptr) : m_onMsg(std::move(onMsg)) {}
  bool OnMsg() override {
    // Atomic, as OnMsg may run on a notifier thread while the test thread reads the count.
    ++m_nCalls;
    if (m_onMsg) m_onMsg();
    return true;
  }
  std::atomic<int> m_nCalls{0};
  std::function<void()> m_onMsg;
};

class ConfMsgHandlerMgrTest : public ::testing::Test {
 protected:
  ConfMsgHandlerMgrTest() : m_pMgr(CSingleton<CConfMsgHandlerMgr>::GetInstance()) {}
  ~ConfMsgHandlerMgrTest() override {
    // A handler left behind would be counted and called in the next test, through a pointer to a
    // destroyed object. Handles a test has already removed are ignored.
    for (unsigned long nHandle : m_vecHandles) m_pMgr->RemoveMsgHandler(nHandle);
  }
  unsigned long Add(IConfMsgHandler* pHandler) {
    unsigned long nHandle = m_pMgr->AddMsgHandler(pHandler);
    m_vecHandles.push_back(nHandle);
    return nHandle;
  }

  CConfMsgHandlerMgr* m_pMgr;
  std::vector<unsigned long> m_vecHandles;
};

TEST_F(ConfMsgHandlerMgrTest, NotifiesInRegistrationOrderUntilRemoved) {
  std::vector<int> vecOrder;
  CHandler first([&] { vecOrder.push_back(1); });
  CHandler second([&] { vecOrder.push_back(2); });
  unsigned long nFirst = Add(&first);
  unsigned long nSecond = Add(&second);
  EXPECT_NE(0u, nFirst);
  EXPECT_NE(nFirst, nSecond);
  EXPECT_EQ(2u, m_pMgr->GetHandlerCount());
  EXPECT_EQ(2, m_pMgr->NotifyConfChanged());
  EXPECT_EQ((std::vector<int>{1, 2}), vecOrder);

  m_pMgr->RemoveMsgHandler(nFirst);
  m_pMgr->RemoveMsgHandler(nFirst);  // unknown now: ignored
  EXPECT_EQ(1, m_pMgr->NotifyConfChanged());
  EXPECT_EQ(1, first.m_nCalls.load());
  EXPECT_EQ(2, second.m_nCalls.load());
  EXPECT_EQ(1u, m_pMgr->GetHandlerCount());
}

TEST_F(ConfMsgHandlerMgrTest, RemoveFromInsideOnMsgDoesNotBlock) {
  unsigned long nSelf = 0;
  // Captures nSelf by reference, because the handle is known only once Add has returned.
  CHandler self([&] { m_pMgr->RemoveMsgHandler(nSelf); });
  CHandler next;
  nSelf = Add(&self);
  Add(&next);
  // The removal must not cost `next` its turn: both run in this round and only `next` in the
  // second, giving 1 and 2 calls.
  EXPECT_EQ(2, m_pMgr->NotifyConfChanged());
  EXPECT_EQ(1, m_pMgr->NotifyConfChanged());
  EXPECT_EQ(1, self.m_nCalls.load());
  EXPECT_EQ(2, next.m_nCalls.load());
}

TEST_F(ConfMsgHandlerMgrTest, RemoveWaitsForOnMsgRunningOnAnotherThread) {
  std::mutex lockGate;
  std::condition_variable cvGate;
  bool bEntered = false;
  bool bRelease = false;
  CHandler blocking([&] {
    std::unique_lock<std::mutex> lock(lockGate);
    bEntered = true;
    cvGate.notify_all();
    // Waiting releases lockGate, which lets the test thread take it to set bRelease.
    cvGate.wait(lock, [&] { return bRelease; });
  });
  unsigned long nHandle = Add(&blocking);
  std::thread notifier([&] { m_pMgr->NotifyConfChanged(); });
  {
    std::unique_lock<std::mutex> lock(lockGate);
    // Makes sure OnMsg is running before the remover starts; otherwise the removal would have
    // nothing to wait for.
    ASSERT_TRUE(cvGate.wait_for(lock, std::chrono::seconds(5), [&] { return bEntered; }));
  }
  std::atomic<bool> bRemoved{false};
  std::thread remover([&] {
    m_pMgr->RemoveMsgHandler(nHandle);
    bRemoved = true;
  });
  // Gives the remover time to return too early. A slow machine can only hide such a return, not
  // fail a correct manager.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(bRemoved.load()) << "RemoveMsgHandler returned while OnMsg ran";
  {
    std::lock_guard<std::mutex> guard(lockGate);
    bRelease = true;
  }
  cvGate.notify_all();
  // Both threads use locals of this test, so they must end before it does.
  remover.join();
  notifier.join();
  EXPECT_EQ(0, m_pMgr->NotifyConfChanged());
  EXPECT_EQ(1, blocking.m_nCalls.load());
}

}  // namespace
