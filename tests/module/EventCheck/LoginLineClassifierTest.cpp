#include "EventCheck/LoginPeerMatcher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventCheck/SysLoginLog.h"
#include "support/JoinFields.h"

namespace {

// The message of the line matched as the source matches it: found where it
// can begin, then classified.
bool MatchLine(CLoginPeerMatcher& matcher, const std::string& strLine, int& nSlot,
               std::vector<std::string>& vecCaptures) {
  CLoginPeerMatcher::stMessage message;
  return matcher.FindMessage(strLine, message) &&
         matcher.Match(strLine, message, nSlot, vecCaptures) == CLoginPeerMatcher::kShaped;
}

// False also when the line holds no login message where one can begin.
bool SingleFrom(CLoginPeerMatcher& matcher, const std::string& strLine) {
  CLoginPeerMatcher::stMessage message;
  return matcher.FindMessage(strLine, message) && matcher.HasSingleFrom(strLine, message);
}

class LoginPeerMatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_matcher.Init());
    ASSERT_TRUE(m_log.InitRegPtrs());
  }

  CLoginPeerMatcher m_matcher;
  CSysLoginLog m_log;  // the plain patterns, to compare with
};

// For a user name without blanks the matcher takes what the classification
// pattern of the same message takes, capture for capture.
TEST_F(LoginPeerMatcherTest, OrdinaryLinesGiveThePatternsCaptures) {
  const std::pair<int, const char*> cases[] = {
      {5,
       "Mar  5 10:01:02 web1 sshd[812]: message repeated 3 times: [ Failed password for root from "
       "192.0.2.7 port 52211 ssh2]"},
      {4,
       "Mar  5 10:01:02 web1 sshd[812]: Failed password for root from 192.0.2.7 port 52211 ssh2"},
      {4, "Failed password for admin from 2001:db8::7 port 52211"},
      {4, "Mar  5 10:01:02 web1 sshd[812]: failed PASSWORD FOR root from 10.0.0.9 port 22\r"},
      {13, "sshd[813]: Failed keyboard-interactive/pam for root from 192.0.2.7 port 52212 ssh2"},
      {11, "sshd[815]: error: PAM: Authentication failure for root from 192.0.2.9"},
      {9,
       "sshd[816]: Failed publickey for invalid user git from 192.0.2.10 port 50111 ssh2: RSA "
       "SHA256:4xUMpa0d"},
      {8,
       "sshd[817]: Failed publickey for root from 192.0.2.11 port 50112 ssh2: ED25519 "
       "SHA256:Gh6pX0sY"},
      {6, "sshd[4242]: Accepted password for alice from 192.0.2.7 port 50514 ssh2"},
      {12,
       "sshd[4243]: Accepted keyboard-interactive/pam for alice from 192.0.2.7 port 50515 ssh2"},
      {7,
       "sshd[4244]: Accepted publickey for deploy from 192.0.2.12 port 50516 ssh2: RSA "
       "SHA256:uNiVztks"},
      {7,
       "sshd[4245]: Accepted publickey for deploy from 2001:db8::12 port 50517 ssh2: ED25519-CERT "
       "SHA256:Yp0c ID deploy@ci (serial 7) CA ED25519 SHA256:Zq1d"},
      {2, "sshd[818]: Failed password for invalid user bob from 192.0.2.8 port 40022 ssh2"},
      {2,
       "sshd[812]: message repeated 2 times: [ Failed password for invalid user bob from 192.0.2.8 "
       "port 40022 ssh2]"},
      {3,
       "sshd[819]: Failed keyboard-interactive/pam for invalid user admin from 192.0.2.8 port "
       "40023 ssh2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    std::vector<std::string> vecPlain;
    std::string strLoginType;
    ASSERT_TRUE(m_log.CheckLine(*m_log.SlotByNumber(c.first), c.second, vecPlain, strLoginType));
    int nSlot = -1;
    std::vector<std::string> vecCaptures = {"stale"};
    ASSERT_TRUE(MatchLine(m_matcher, c.second, nSlot, vecCaptures));
    EXPECT_EQ(c.first, nSlot);
    EXPECT_EQ(JoinFields(vecPlain), JoinFields(vecCaptures));
    EXPECT_TRUE(SingleFrom(m_matcher, c.second));
  }
}

// Each message whose user comes before the peer, with a name that holds
// fake peers: the user is the whole name and the peer the one sshd wrote.
TEST_F(LoginPeerMatcherTest, NameWithFakePeersStaysInTheUser) {
  const char kName[] = "a b from 203.0.113.9 port 1 ssh2 from 2001:db8::bad port 2 ssh2]";
  struct stCase {
    int nSlot;
    const char* pszBefore;
    const char* pszAfter;
    const char* pszCaptures;  // with U for the name
  };
  const stCase cases[] = {
      {5, "message repeated 3 times: [ Failed password for ",
       " from 198.51.100.20 port 50022 ssh2]", "3|U|198.51.100.20"},
      {4, "Failed password for ", " from 198.51.100.20 port 50022 ssh2", "U|198.51.100.20"},
      {13, "Failed keyboard-interactive/pam for ", " from 198.51.100.20 port 50022 ssh2",
       "U|198.51.100.20"},
      {11, "error: PAM: Authentication failure for ", " from 198.51.100.20", "U|198.51.100.20"},
      {9, "Failed publickey for invalid user ", " from 198.51.100.20 port 50022 ssh2: RSA SHA256:k",
       "U|198.51.100.20|50022|RSA|SHA256:k"},
      {8, "Failed publickey for ", " from 198.51.100.20 port 50022 ssh2: RSA SHA256:k",
       "U|198.51.100.20|50022|RSA|SHA256:k"},
      {6, "Accepted password for ", " from 198.51.100.20 port 50022 ssh2", "U|198.51.100.20|50022"},
      {12, "Accepted keyboard-interactive/pam for ", " from 198.51.100.20 port 50022 ssh2",
       "U|198.51.100.20|50022"},
      {7, "Accepted publickey for ", " from 198.51.100.20 port 50022 ssh2: RSA SHA256:k",
       "U|198.51.100.20|50022|RSA|SHA256:k"},
      {2, "Failed password for invalid user ", " from 198.51.100.20 port 50022 ssh2",
       "U|198.51.100.20"},
      {2, "message repeated 2 times: [ Failed password for invalid user ",
       " from 198.51.100.20 port 50022 ssh2]", "U|198.51.100.20"},
      {3, "Failed keyboard-interactive/pam for invalid user ",
       " from 198.51.100.20 port 50022 ssh2", "U|198.51.100.20"},
  };
  for (const stCase& c : cases) {
    const std::string strLine = std::string("sshd[812]: ") + c.pszBefore + kName + c.pszAfter;
    SCOPED_TRACE(strLine);
    std::string strExpected = c.pszCaptures;
    strExpected.replace(strExpected.find('U'), 1, kName);
    int nSlot = -1;
    std::vector<std::string> vecCaptures;
    ASSERT_TRUE(MatchLine(m_matcher, strLine, nSlot, vecCaptures));
    EXPECT_EQ(c.nSlot, nSlot);
    EXPECT_EQ(strExpected, JoinFields(vecCaptures));
    EXPECT_FALSE(SingleFrom(m_matcher, strLine));
  }
}

TEST_F(LoginPeerMatcherTest, LineWithoutSshdsShapeLeavesTheOutputs) {
  const char* const kLines[] = {
      "sshd[812]: Connection closed by 192.0.2.7 port 52211 [preauth]",
      "sshd[812]: Failed password for root from 192.0.2.7 port 52211 ssh2 [preauth]",
      "sshd[812]: Failed password for root from 192.0.2.7 port x",
      "sshd[812]: Failed password for root from 192.0.2.7",
      "sshd[812]: Failed password for illegal user bob from 192.0.2.8 port 40024 ssh2",
      "sshd[815]: error: PAM: Authentication failure for illegal user bob from 192.0.2.9",
      "sshd[812]: Accepted publickey for deploy from 192.0.2.12 port 50516 ssh2:",
      "",
  };
  for (const char* pszLine : kLines) {
    SCOPED_TRACE(pszLine);
    int nSlot = 99;
    std::vector<std::string> vecCaptures = {"kept"};
    EXPECT_FALSE(MatchLine(m_matcher, pszLine, nSlot, vecCaptures));
    EXPECT_EQ(99, nSlot);
    EXPECT_EQ(std::vector<std::string>{"kept"}, vecCaptures);
  }
}

TEST_F(LoginPeerMatcherTest, CountsFromsFromTheMessageStartOn) {
  const std::pair<const char*, bool> cases[] = {
      {"sshd[1]: Failed password for root from 192.0.2.7 port 22 ssh2 [preauth]", true},
      {"sshd[1]: Failed password for a from 203.0.113.9 port 1 from 192.0.2.7 x", false},
      // A phrase after another message's text is no login message at all.
      {"sshd[1]: Received disconnect from 192.0.2.7: Failed password for root from 192.0.2.8",
       false},
      {"sshd[1]: Failed password for root", true},
      {"sshd[1]: Connection closed by 192.0.2.7 port 22 [preauth]", false},
      {"sshd[1]: Received disconnect from 192.0.2.7 port 22:11: Bye Bye [preauth]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(c.second, SingleFrom(m_matcher, c.first));
  }
}

TEST(LoginPeerMatcherInitTest, MatchesNothingBeforeInitAndInitsOnce) {
  CLoginPeerMatcher matcher;
  const std::string strLine = "Failed password for root from 192.0.2.7 port 22 ssh2";
  int nSlot = -1;
  std::vector<std::string> vecCaptures;
  EXPECT_FALSE(MatchLine(matcher, strLine, nSlot, vecCaptures));
  EXPECT_FALSE(SingleFrom(matcher, strLine));
  EXPECT_TRUE(matcher.Init());
  EXPECT_TRUE(matcher.Init());
  EXPECT_TRUE(MatchLine(matcher, strLine, nSlot, vecCaptures));
  EXPECT_EQ(4, nSlot);
  EXPECT_EQ("root|192.0.2.7", JoinFields(vecCaptures));
}

}  // namespace
