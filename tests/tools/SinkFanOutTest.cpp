/*
 * Checks the fan-out from the module's side: two recording sinks are registered, the fan-out is
 * connected to a harness, and calls made on the module's singletons must come out in one shared
 * list. The whole scenario runs twice, with and without a sink that wants login attempts.
 */
#include "sinks/SinkFanOut.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/LoginAttemptFeed.h"
#include "agent/MsgTransmit.h"
#include "agent/MtIntf.h"
#include "vek/HostHarness.h"

namespace {

// Writes "NAME:CALL" for every call into one shared record.
class CRecordingSink : public ICrackHostSink {
 public:
  // The list is held by reference, so it must outlive the sink; sharing it between sinks is what
  // makes the order across them visible.
  CRecordingSink(const std::string& strName, bool bAttempts, std::vector<std::string>& vecCalls)
      : m_strName(strName), m_bAttempts(bAttempts), m_vecCalls(vecCalls) {}

  void OnMessage(const std::string& strType, const std::string& strBody) override {
    m_vecCalls.push_back(m_strName + ":message " + strType + " " + strBody);
  }
  void OnNotice(const std::string& strName, unsigned long nCode) override {
    m_vecCalls.push_back(m_strName + ":notice " + strName + " " + std::to_string(nCode));
  }
  bool WantsLoginAttempts() const override { return m_bAttempts; }
  void OnLoginAttempt(const stLoginAttemptEvent& event) override {
    m_vecCalls.push_back(m_strName + ":attempt " + event.strAddress);
  }
  void Flush() override { m_vecCalls.push_back(m_strName + ":flush"); }
  void Stop() override { m_vecCalls.push_back(m_strName + ":stop"); }

 private:
  std::string m_strName;
  bool m_bAttempts;
  std::vector<std::string>& m_vecCalls;
};

stLoginAttemptEvent Attempt(const std::string& strAddress) {
  stLoginAttemptEvent event;
  // Only the address is set, the one field CRecordingSink reads.
  event.strAddress = strAddress;
  return event;
}

// Every call reaches every sink in the order of registration; login
// attempts reach only the sinks that want them, and the module's feed is
// observed only while one does.
TEST(SinkFanOutTest, PassesEveryCallToEachSinkInOrder) {
  for (bool bAnyWantsAttempts : {true, false}) {
    SCOPED_TRACE(bAnyWantsAttempts);
    std::vector<std::string> vecCalls;
    CRecordingSink first("first", false, vecCalls);
    CRecordingSink second("second", bAnyWantsAttempts, vecCalls);
    {
      // The inner scope destroys the fan-out before the harness, while both sinks and the list are
      // still alive.
      vek::CHostHarness harness;
      CSinkFanOut fanOut;
      fanOut.Add(&first);
      fanOut.Add(&second);
      fanOut.Connect(harness);
      EXPECT_EQ(bAnyWantsAttempts, GetLoginAttemptFeedInstance()->IsObserved());

      EXPECT_EQ(0, GetMsgTransmitInstance()->SendMessage("T_MSG_WARN", "{}", "", 0, 0));
      CMtIntf::AddExceptonInfo("sys_login_config_error", 1, false, false);
      // Published in both passes; with no sink wanting attempts it must leave no entry.
      GetLoginAttemptFeedInstance()->Publish(Attempt("192.0.2.7"));
      fanOut.Flush();
      fanOut.Stop();
    }
    // The feed is a singleton shared by both passes, so observation left on by the first would
    // break the second's check after Connect.
    EXPECT_FALSE(GetLoginAttemptFeedInstance()->IsObserved());
    std::vector<std::string> vecExpected = {
        "first:message T_MSG_WARN {}",
        "second:message T_MSG_WARN {}",
        "first:notice sys_login_config_error 1",
        "second:notice sys_login_config_error 1",
    };
    // The first sink declines attempts in both passes, so at most one entry appears, between the
    // notices and the flushes.
    if (bAnyWantsAttempts) vecExpected.push_back("second:attempt 192.0.2.7");
    for (const char* pszCall : {"flush", "stop"}) {
      vecExpected.push_back(std::string("first:") + pszCall);
      vecExpected.push_back(std::string("second:") + pszCall);
    }
    EXPECT_EQ(vecExpected, vecCalls);
  }
}

}  // namespace
