/*
 * Starts and stops the crack module and watches which singletons exist at each moment, then checks
 * the singleton template's holder counting by itself. The fixture makes the module before a test
 * and removes it afterwards, while the sender and the log engine come with StartWork and must go
 * with StopWork. A notice sink lets a test look at the singletons while StartWork is still
 * running.
 */
#include "ModuleCrack.h"

#include <gtest/gtest.h>

#include "agent/MtIntf.h"
#include "CrackProtocolSender.h"
#include "EventCheck/EventLogCheck.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC

class ModuleCrackTest : public ::testing::Test {
 protected:
  void SetUp() override { m_pModule = CSingleton<CModuleCrack>::NewInstance(); }
  void TearDown() override {
    // A sink may capture a test's locals by reference, and those are gone by now, so it is
    // detached before the module is removed.
    CMtIntf::SetSink(nullptr);
    CSingleton<CModuleCrack>::RemoveInstance();
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CManualClockScope m_clock{kStart};
  CModuleCrack* m_pModule = nullptr;
};

TEST_F(ModuleCrackTest, StopBeforeStartChangesNothing) {
  EXPECT_FALSE(m_pModule->StopWork());
  // IsWork is true with nothing started, and again after a stop, so it does not tell whether the
  // engine runs.
  EXPECT_TRUE(m_pModule->IsWork());
  EXPECT_EQ(nullptr, CSingleton<CCrackProtocolSender>::GetInstance());
  EXPECT_EQ(nullptr, CSingleton<CEventLogCheck>::GetInstance());
}

TEST_F(ModuleCrackTest, ReportingSingletonExistsBeforeTheEngineStartsAndOutlivesIt) {
  // The engine's start raises its first notice; at that moment the
  // reporting singleton must already exist.
  bool bSenderAtEngineStart = false;
  // The flag stays false if the notice never comes, so a missing notice fails the test too.
  CMtIntf::SetSink([&](const std::string& strName, unsigned long nCode, bool, bool) {
    if (strName == "sys_login_config_error" && nCode == 0) {
      bSenderAtEngineStart = CSingleton<CCrackProtocolSender>::GetInstance() != nullptr &&
                             CSingleton<CEventLogCheck>::GetInstance() != nullptr;
    }
  });
  ASSERT_TRUE(m_pModule->StartWork());
  EXPECT_TRUE(bSenderAtEngineStart);
  EXPECT_TRUE(CSingleton<CEventLogCheck>::GetInstance()->IsThreadRunning());

  EXPECT_TRUE(m_pModule->StopWork());
  EXPECT_EQ(nullptr, CSingleton<CEventLogCheck>::GetInstance());
  EXPECT_EQ(nullptr, CSingleton<CCrackProtocolSender>::GetInstance());
  EXPECT_TRUE(m_pModule->IsWork());
}

TEST_F(ModuleCrackTest, SecondStartWithoutStopLeavesNothingBehind) {
  ASSERT_TRUE(m_pModule->StartWork());
  // Had this start left a second holder counted, the single stop below would not remove the
  // singletons.
  ASSERT_TRUE(m_pModule->StartWork());
  EXPECT_TRUE(m_pModule->StopWork());
  EXPECT_EQ(nullptr, CSingleton<CEventLogCheck>::GetInstance());
  EXPECT_EQ(nullptr, CSingleton<CCrackProtocolSender>::GetInstance());
}

// A plain singleton to watch the template's counting.
class CCounted : public CSingleton<CCounted> {
 public:
  CCounted() = default;
  ~CCounted() override { ++s_nDestroyed; }
  static int s_nDestroyed;
};
int CCounted::s_nDestroyed = 0;

TEST(SingletonCountTest, CountsHoldersAndDeletesWithTheLast) {
  CCounted::s_nDestroyed = 0;
  CCounted* pFirst = CSingleton<CCounted>::NewInstance();
  // Two holders now: the first removal takes the count from 2 to 1 and keeps the object, the
  // second reaches 0 and deletes it.
  EXPECT_EQ(pFirst, CSingleton<CCounted>::NewInstance());
  CSingleton<CCounted>::RemoveInstance();
  EXPECT_EQ(pFirst, CSingleton<CCounted>::GetInstance());
  CSingleton<CCounted>::RemoveInstance();
  EXPECT_EQ(nullptr, CSingleton<CCounted>::GetInstance());
  EXPECT_EQ(1, CCounted::s_nDestroyed);
  CSingleton<CCounted>::RemoveInstance();  // none: nothing happens
  EXPECT_EQ(1, CCounted::s_nDestroyed);
}

TEST(SingletonCountTest, RemoveAtCountZeroDeletesTheInstance) {
  CCounted::s_nDestroyed = 0;
  new CCounted();  // constructing makes it the instance, with no holder counted
  ASSERT_NE(nullptr, CSingleton<CCounted>::GetInstance());
  CSingleton<CCounted>::RemoveInstance();
  EXPECT_EQ(nullptr, CSingleton<CCounted>::GetInstance());
  EXPECT_EQ(1, CCounted::s_nDestroyed);
}

}  // namespace
