/*
 * Tests the pattern slots of CSysLoginLog one by one: that they compile with the expected groups,
 * which captures and login type CheckLine gives for sample sshd lines, how the time stamp is taken
 * from a line, and which address texts the two validators accept. The fixture fills the slots
 * through InitRegPtrs before each test, and the tests hand a slot's holder straight to CheckLine,
 * so no log file is involved. The last two tests use a subclass whose slot 11 can be made
 * uncompilable, to pin what a failed fill or refill leaves behind. The tables name slots by
 * number, so a changed slot order in the source has to be followed here.
 */
#include "EventCheck/SysLoginLog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostCapture.h"
#include "LinkedPtr.h"
#include "PcreHolder.h"
#include "support/JoinFields.h"

namespace {

// A source whose slots are compiled once before each test.
class SysLoginLogPatternTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to dereference a
  // slot that was not filled.
  void SetUp() override { ASSERT_TRUE(m_log.InitRegPtrs()); }

  // The number must lie in 0 to kSlotCount - 1, since SlotByNumber gives null outside it and the
  // result is dereferenced unchecked. The reference is to the slot itself, not a copy, because
  // GetLoginType knows a slot by its own holder object.
  linked_ptr<CPcreHolder>& Slot(int nSlot) { return *m_log.SlotByNumber(nSlot); }

  // Declared before m_log, so the capture is in place before the source is built and outlives it.
  CHostCapture m_capture;
  CSysLoginLog m_log;
};

// The second row of the table starts at slot 11, so slot 13 has 2 groups: the user and the address
// that the capture table below expects from it.
TEST_F(SysLoginLogPatternTest, EverySlotCompilesWithItsGroups) {
  // Capture groups of each slot's pattern, in slot order.
  const int kGroups[CSysLoginLog::kSlotCount] = {5, 75, 2, 2, 2, 3, 3, 5, 5, 5, 1,
                                                 2, 3,  2, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int nSlot = 0; nSlot < CSysLoginLog::kSlotCount; ++nSlot) {
    SCOPED_TRACE(nSlot);
    // Fatal, because the next two lines dereference the holder.
    ASSERT_TRUE(Slot(nSlot));
    EXPECT_NE(nullptr, Slot(nSlot)->GetRegObj());
    // CheckLine hands out the groups in order, so a group added to a pattern shifts the captures
    // as well as this count.
    EXPECT_EQ(kGroups[nSlot], Slot(nSlot)->GetCaptureCount());
  }
  EXPECT_EQ(nullptr, m_log.SlotByNumber(-1));
  EXPECT_EQ(nullptr, m_log.SlotByNumber(CSysLoginLog::kSlotCount));
  EXPECT_EQ(0u, m_capture.CountLogs("build reg obj fail"));
}

// For a line that must not match, the captures and login type given here are not compared; the
// test checks instead that both outputs stay untouched.
struct stSlotCase {
  int nSlot;
  const char* pszLine;
  bool bMatch;
  const char* pszCaptures;  // joined by "|"
  // In the cases below "1" goes with passwords, "2" with public keys and "3" with
  // keyboard-interactive and PAM. "N/A" marks a slot without a type: slot 10 matches a "Failed
  // publickey" line and still gives it.
  const char* pszLoginType;
};

// Slots with similar text are tried against each other's lines. Slot 4 must refuse the "invalid
// user bob" line that slot 2 takes, and slot 2 the plain root line; slot 8 likewise leaves the
// invalid user to slot 9. If both matched, one failure could be taken twice or with the wrong
// user. The "failed PASSWORD" case shows that slot 4 ignores case.
TEST_F(SysLoginLogPatternTest, SlotsTakeTheirCaptures) {
  const stSlotCase cases[] = {
      {5,
       "sshd[812]: message repeated 3 times: [ Failed password for root from 10.0.0.9 port 52211 "
       "ssh2]",
       true, "3|root|10.0.0.9", "1"},
      {4, "sshd[812]: failed PASSWORD for root from 10.0.0.9 port 22", true, "root|10.0.0.9", "1"},
      {4, "Failed password for invalid user bob from 10.0.0.9 port 22 ssh2", false, "", ""},
      {2, "Failed password for invalid user bob from 10.0.0.9 port 22 ssh2", true, "bob|10.0.0.9",
       "1"},
      {2, "Failed password for root from 10.0.0.9 port 22 ssh2", false, "", ""},
      {3, "Failed keyboard-interactive/pam for invalid user bob from 10.0.0.9 port 22 ssh2", true,
       "bob|10.0.0.9", "3"},
      {13, "Failed keyboard-interactive/pam for root from 10.0.0.9 port 22 ssh2", true,
       "root|10.0.0.9", "3"},
      {13, "Failed keyboard-interactive/pam for invalid user bob from 10.0.0.9 port 22 ssh2", false,
       "", ""},
      {6, "Accepted password for alice from 192.0.2.7 port 50514 ssh2", true,
       "alice|192.0.2.7|50514", "1"},
      {12, "Accepted keyboard-interactive/pam for alice from 192.0.2.7 port 50514 ssh2", true,
       "alice|192.0.2.7|50514", "3"},
      {7, "Accepted publickey for git from 2001:db8::7 port 50514 ssh2: RSA SHA256:q1w2e3", true,
       "git|2001:db8::7|50514|RSA|SHA256:q1w2e3", "2"},
      {8, "Failed publickey for root from 192.0.2.7 port 50514 ssh2: ED25519 SHA256:zz", true,
       "root|192.0.2.7|50514|ED25519|SHA256:zz", "2"},
      {8, "Failed publickey for invalid user git from 192.0.2.7 port 50514 ssh2: RSA SHA256:zz",
       false, "", ""},
      {9, "Failed publickey for invalid user git from 192.0.2.7 port 50514 ssh2: RSA SHA256:zz",
       true, "git|192.0.2.7|50514|RSA|SHA256:zz", "2"},
      {11, "sshd[9]: error: PAM: Authentication failure for root from 192.0.2.7", true,
       "root|192.0.2.7", "3"},
      {10, "host sshd[4711]: Failed publickey for root from", true, "4711", "N/A"},
      {14, "host sshd[4711]: Accepted password for alice", true, "4711", "1"},
      {15, "host sshd[4711]: Accepted keyboard-interactive/pam for alice", true, "4711", "3"},
      {16, "host sshd[4711]: Accepted publickey for alice", true, "4711", "2"},
      {17, "host sshd[4711]: Failed password for root", true, "4711", "N/A"},
      {17, "host sshd: Failed password for root", false, "", ""},
      {18, "host sshd[4711]: Authentication failure for root", true, "4711", "N/A"},
      {18, "host sshd[4711]: error: PAM: Authentication failure for root", false, "", ""},
      {19, "host sshd[4711]: Failed keyboard-interactive/pam for root", true, "4711", "N/A"},
      {20, "host sshd[4711]: message repeated 2 times: [ Failed", true, "4711", "N/A"},
      {21, "Mar  5 10:01:02 host sshd[1]: x", true, "Mar  5 10:01:02", "N/A"},
  };
  for (const stSlotCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nSlot) + ": " + c.pszLine);
    std::vector<std::string> vecCaptures;
    // No login type has this text, so finding it afterwards proves that CheckLine did not write
    // the argument.
    std::string strLoginType = "unset";
    EXPECT_EQ(c.bMatch, m_log.CheckLine(Slot(c.nSlot), c.pszLine, vecCaptures, strLoginType));
    if (c.bMatch) {
      EXPECT_EQ(c.pszCaptures, JoinFields(vecCaptures));
      EXPECT_EQ(c.pszLoginType, strLoginType);
    } else {
      EXPECT_TRUE(vecCaptures.empty());
      EXPECT_EQ("unset", strLoginType);
    }
  }
}

TEST_F(SysLoginLogPatternTest, CheckLineAppendsAndStopsAtAGroupThatTookNoPart) {
  std::vector<std::string> vecCaptures;
  std::string strLoginType;
  ASSERT_TRUE(m_log.CheckLine(Slot(4), "Failed password for root from 10.0.0.9 port 22",
                              vecCaptures, strLoginType));
  ASSERT_TRUE(m_log.CheckLine(Slot(6), "Accepted password for alice from 10.0.0.8 port 50514",
                              vecCaptures, strLoginType));
  // Two captures from slot 4 are followed by three from slot 6, so a caller that reuses the vector
  // has to clear it between lines.
  EXPECT_EQ("root|10.0.0.9|alice|10.0.0.8|50514", JoinFields(vecCaptures));
  EXPECT_EQ("1", strLoginType);

  // A middle group that took no part ends the walk; what came before stays.
  linked_ptr<CPcreHolder> pGap;
  // On "ab" group 2 is unset while group 3 is set, so the matcher counts up to group 3 and the
  // walk meets the gap after taking "a".
  ASSERT_TRUE(m_log.BuildRegObj("(a)(x)?(b)", pGap));
  vecCaptures.clear();
  // A false result can therefore leave captures behind, unlike a line that does not match at all.
  EXPECT_FALSE(m_log.CheckLine(pGap, "ab", vecCaptures, strLoginType));
  EXPECT_EQ("a", JoinFields(vecCaptures));

  // A trailing group that took no part is not counted by the matcher.
  linked_ptr<CPcreHolder> pTail;
  ASSERT_TRUE(m_log.BuildRegObj("(a)(x)?", pTail));
  vecCaptures.clear();
  strLoginType = "unset";
  // The highest group set is 1, so the walk ends after "a" without meeting the unset group 2, and
  // the call succeeds.
  EXPECT_TRUE(m_log.CheckLine(pTail, "a", vecCaptures, strLoginType));
  EXPECT_EQ("a", JoinFields(vecCaptures));
  // The pattern belongs to no slot, yet the login type is still written on a match, replacing
  // "unset".
  EXPECT_EQ("N/A", strLoginType);

  // Twenty set groups do not fit twenty plus sixteen offsets.
  linked_ptr<CPcreHolder> pWide;
  ASSERT_TRUE(
      m_log.BuildRegObj("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)(r)(s)(t)", pWide));
  vecCaptures.clear();
  // PCRE keeps start and end pairs in two thirds of the offset vector: 36 offsets hold 12 pairs,
  // the whole match and 11 groups. Twenty groups need 21 pairs, so the match does not fit and is
  // refused before anything is captured.
  EXPECT_FALSE(m_log.CheckLine(pWide, "abcdefghijklmnopqrst", vecCaptures, strLoginType));
  EXPECT_TRUE(vecCaptures.empty());

  // An empty pointer and a holder without a compiled pattern are both answered with false.
  linked_ptr<CPcreHolder> pEmpty;
  EXPECT_FALSE(m_log.CheckLine(pEmpty, "a", vecCaptures, strLoginType));
  linked_ptr<CPcreHolder> pNoPattern(new CPcreHolder());
  EXPECT_FALSE(m_log.CheckLine(pNoPattern, "a", vecCaptures, strLoginType));
}

// Slots 0, 1, 10 and 17 to 21 have no type. The second row of the table starts at slot 11.
TEST_F(SysLoginLogPatternTest, LoginTypeFollowsTheSlotNotItsPattern) {
  const char* const kTypes[CSysLoginLog::kSlotCount] = {
      "N/A", "N/A", "1", "3", "1", "1", "1",   "2",   "2",   "2",   "N/A",
      "3",   "3",   "3", "1", "3", "2", "N/A", "N/A", "N/A", "N/A", "N/A"};
  for (int nSlot = 0; nSlot < CSysLoginLog::kSlotCount; ++nSlot) {
    SCOPED_TRACE(nSlot);
    EXPECT_EQ(kTypes[nSlot], m_log.GetLoginType(Slot(nSlot)));
  }
  // The same compiled pattern held elsewhere is not the slot.
  linked_ptr<CPcreHolder> pCopy = Slot(4);
  EXPECT_EQ("N/A", m_log.GetLoginType(pCopy));
  std::vector<std::string> vecCaptures;
  std::string strLoginType;
  // The copy still matches; only the type is lost. Code that needs the type must pass the slot by
  // reference, as Slot() returns it.
  ASSERT_TRUE(m_log.CheckLine(pCopy, "Failed password for root from 10.0.0.9 port 22", vecCaptures,
                              strLoginType));
  EXPECT_EQ("N/A", strLoginType);

  linked_ptr<CPcreHolder> pEmpty;
  EXPECT_EQ("N/A", m_log.GetLoginType(pEmpty));
  CSysLoginLog fresh;
  // Slot 4 has type "1" once filled, but here InitRegPtrs was not called, so its holder is empty.
  EXPECT_EQ("N/A", fresh.GetLoginType(*fresh.SlotByNumber(4)));
}

// The result has the 15-character syslog form, with a one-digit day padded by a blank and
// fractions of a second dropped. An offset is applied: 11:01:02+01:00 is 10:01:02 in UTC.
TEST_F(SysLoginLogPatternTest, TakesTheSyslogStamp) {
  const std::pair<const char*, const char*> cases[] = {
      {"Jan  5 10:11:12 host sshd[812]: Failed password for root from 10.0.0.9 port 22",
       "Jan  5 10:11:12"},
      {"Mar 15 23:59:59 host sshd[812]: Accepted password for a from 10.0.0.9 port 22",
       "Mar 15 23:59:59"},
      {"Failed password for root from 10.0.0.9 port 22 ssh2", ""},
      // Other layouts give the same form, in local time (the tests run in UTC).
      {"2025-03-05T10:01:02.123456+00:00 host sshd[812]: Failed password for root",
       "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T11:01:02+01:00 host sshd 812 - - Failed password for root",
       "Mar  5 10:01:02"},
      {"Mar  5 10:01:02.466127 host sshd[812]: Failed password for root", "Mar  5 10:01:02"},
      // A stamp of another shape: the first text that looks like one.
      {"host Mar  5 10:01:02 sshd[812]: x", "Mar  5 10:01:02"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(c.second, m_log.GetEventTimeFromLine(c.first));
  }
  // Even a plain stamp needs the compiled slots, so the result is empty before InitRegPtrs.
  CSysLoginLog fresh;
  EXPECT_EQ("", fresh.GetEventTimeFromLine("Jan  5 10:11:12 host sshd[812]: x"));
}

TEST_F(SysLoginLogPatternTest, ValidatorsAcceptOnlyTheirForm) {
  const char* const kIpv4Accepted[] = {"0.0.0.0", "255.255.255.255", "192.0.2.7", "10.0.0.10"};
  const char* const kIpv4Rejected[] = {"256.1.1.1",      "01.2.3.4",   "1.2.3",
                                       "1.2.3.4x",       "1.2.3.4.5",  "",
                                       "::ffff:1.2.3.4", "1.2.3.4:22", "::1"};
  const char* const kIpv6Accepted[] = {
      "::", "::1", "2001:db8::1", "fe80::1%eth0", "::ffff:1.2.3.4", "2001:DB8:0:0:0:0:0:1"};
  const char* const kIpv6Rejected[] = {
      "1::2::3", "1:2:3:4:5:6:7:8:9", "abcd::12345", "1.2.3.4", "abcd", "", "2001:db8::g"};
  for (const char* pszAddress : kIpv4Accepted) {
    SCOPED_TRACE(pszAddress);
    std::string strResult;
    EXPECT_TRUE(m_log.IpToIpv4(pszAddress, strResult));
    EXPECT_EQ(pszAddress, strResult);
  }
  for (const char* pszAddress : kIpv4Rejected) {
    SCOPED_TRACE(pszAddress);
    std::string strResult = "unset";
    EXPECT_FALSE(m_log.IpToIpv4(pszAddress, strResult));
    EXPECT_EQ("unset", strResult);
  }
  for (const char* pszAddress : kIpv6Accepted) {
    SCOPED_TRACE(pszAddress);
    std::string strResult;
    EXPECT_TRUE(m_log.IpToIpv6(pszAddress, strResult));
    EXPECT_EQ(pszAddress, strResult);
  }
  for (const char* pszAddress : kIpv6Rejected) {
    SCOPED_TRACE(pszAddress);
    std::string strResult = "unset";
    EXPECT_FALSE(m_log.IpToIpv6(pszAddress, strResult));
    EXPECT_EQ("unset", strResult);
  }
  // sshd with name resolution on writes host names.
  std::string strResult;
  EXPECT_FALSE(m_log.IpToIpv4("gw.example.net", strResult));
  EXPECT_FALSE(m_log.IpToIpv6("gw.example.net", strResult));
  // Without compiled validators no address is valid.
  CSysLoginLog fresh;
  EXPECT_FALSE(fresh.IpToIpv4("192.0.2.7", strResult));
  EXPECT_FALSE(fresh.IpToIpv6("::1", strResult));
}

// A source whose slot 11 stops compiling once told to.
class CBrokenSlotLoginLog : public CSysLoginLog {
 public:
  // May be switched between fills, because InitRegPtrs asks for the patterns again each time.
  bool m_bBreakSlot11 = false;

 protected:
  std::string GetSlotPattern(int nSlot) const override {
    // The group is never closed, so the pattern cannot compile.
    if (m_bBreakSlot11 && nSlot == 11) return "Authentication failure for (";
    return CSysLoginLog::GetSlotPattern(nSlot);
  }
};

TEST(SysLoginLogCompileTest, RefillKeepsAnEarlierPatternOfAFailingSlot) {
  CHostCapture capture;
  CBrokenSlotLoginLog log;
  ASSERT_TRUE(log.InitRegPtrs());
  std::vector<linked_ptr<CPcreHolder>> vecBefore;
  for (int nSlot = 0; nSlot < CSysLoginLog::kSlotCount; ++nSlot) {
    // The copies keep the earlier holders alive. Otherwise a new holder could be given the address
    // of a freed one, and the pointer comparison below would prove nothing.
    vecBefore.push_back(*log.SlotByNumber(nSlot));
  }

  // A slot that still holds its earlier pattern counts as filled, so the
  // refill goes on past it and every other slot gets a new holder.
  log.m_bBreakSlot11 = true;
  EXPECT_TRUE(log.InitRegPtrs());
  for (int nSlot = 0; nSlot < CSysLoginLog::kSlotCount; ++nSlot) {
    SCOPED_TRACE(nSlot);
    if (nSlot == 11) {
      EXPECT_EQ(vecBefore[nSlot].get(), log.SlotByNumber(nSlot)->get());
    } else {
      EXPECT_NE(vecBefore[nSlot].get(), log.SlotByNumber(nSlot)->get());
      EXPECT_NE(nullptr, (*log.SlotByNumber(nSlot))->GetRegObj());
    }
  }
  // The kept pattern also means that no build failure is logged.
  EXPECT_EQ(0u, capture.CountLogs("build reg obj fail"));

  linked_ptr<CPcreHolder> pEmpty;
  EXPECT_FALSE(log.BuildRegObj("(", pEmpty));
  EXPECT_FALSE(pEmpty);
}

// Only slot 11 is broken, yet slots 8 to 10 are empty too: the fill stops at the first slot it
// cannot fill, and it does not go in numeric order.
TEST(SysLoginLogCompileTest, FirstFillStoppedAtSlot11LeavesLaterSlotsEmpty) {
  CHostCapture capture;
  CBrokenSlotLoginLog log;
  // Set before the first fill, so slot 11 has no earlier pattern to fall back on.
  log.m_bBreakSlot11 = true;
  EXPECT_FALSE(log.InitRegPtrs());
  const int kFilled[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const int kEmpty[] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
  for (int nSlot : kFilled) EXPECT_TRUE(*log.SlotByNumber(nSlot)) << nSlot;
  for (int nSlot : kEmpty) EXPECT_FALSE(*log.SlotByNumber(nSlot)) << nSlot;
  // Lines that need a missing slot are ignored, and stamps come out empty.
  std::vector<std::string> vecCaptures;
  std::string strLoginType;
  EXPECT_FALSE(log.CheckLine(*log.SlotByNumber(13),
                             "Failed keyboard-interactive/pam for root from 10.0.0.9 port 22",
                             vecCaptures, strLoginType));
  EXPECT_EQ("", log.GetEventTimeFromLine("Mar  5 10:01:02 host sshd[1]: x"));
  // One line only, since the fill ends at the first failure.
  ASSERT_EQ(1u, capture.CountLogs("build reg obj fail"));
  for (const CHostCapture::stLogLine& line : capture.Logs()) {
    if (line.strText != "build reg obj fail") continue;
    EXPECT_EQ(2, line.nLevel);
    EXPECT_EQ("EventCheck/SysLoginLog", line.strFile);
  }

  // Once slot 11 compiles again, a refill completes.
  log.m_bBreakSlot11 = false;
  // The same object recovers, without being built anew.
  EXPECT_TRUE(log.InitRegPtrs());
  for (int nSlot : kEmpty) EXPECT_TRUE(*log.SlotByNumber(nSlot)) << nSlot;
}

}  // namespace
