#include "EventCheck/LoginConnectionTracker.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventCheck/LoginLineClassifier.h"

namespace {

const int kMaxAuthTries = 6;

// sshd's lines of one connection from 203.0.113.5, its process 900 unless
// a line names another.
std::string Line(const std::string& strMessage, const std::string& strTag = "sshd[900]") {
  return "Mar  5 10:01:02 web1 " + strTag + ": " + strMessage;
}
std::string Failed(int nPort) {
  return Line("Failed password for root from 203.0.113.5 port " + std::to_string(nPort) + " ssh2");
}
const std::string kPam = Line("error: PAM: Authentication failure for root from 203.0.113.5");
const std::string kKbd =
    Line("Failed keyboard-interactive/pam for root from 203.0.113.5 port 44400 ssh2");
std::string Closed(int nPort, const std::string& strTag = "sshd[900]") {
  return Line("Connection closed by authenticating user root 203.0.113.5 port " +
                  std::to_string(nPort) + " [preauth]",
              strTag);
}

class LoginConnectionTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_classifier.InitRegPtrs(CLoginLineClassifier::SlotPattern));
  }

  // What each line counts, in order: "f" and "i" with the number of failed
  // and invalid-user attempts, "ok" for a successful login, "-" for none.
  std::vector<std::string> Feed(const std::vector<std::string>& vecLines, long nNowMs = 0) {
    return Feed(m_tracker, vecLines, nNowMs);
  }
  std::vector<std::string> Feed(CLoginConnectionTracker& tracker,
                                const std::vector<std::string>& vecLines, long nNowMs) {
    std::vector<std::string> vecCounted;
    for (const std::string& strLine : vecLines) {
      stLoginLine line;
      EXPECT_TRUE(m_classifier.ClassifyLine(strLine, line)) << strLine;
      bool bInvalidUser = false;
      const int nAttempts = tracker.CountAttempts(line, kMaxAuthTries, nNowMs, bInvalidUser);
      if (line.eKind == stLoginLine::kSuccess) {
        vecCounted.push_back("ok");
      } else if (nAttempts == 0) {
        vecCounted.push_back("-");
      } else {
        const bool bInvalid = line.eKind == stLoginLine::kInvalid ||
                              (line.eKind == stLoginLine::kConnection && bInvalidUser);
        vecCounted.push_back((bInvalid ? "i" : "f") + std::to_string(nAttempts));
      }
    }
    return vecCounted;
  }

  CLoginLineClassifier m_classifier;
  CLoginConnectionTracker m_tracker;
};

struct stSequence {
  const char* pszName;
  std::vector<std::string> vecLines;
  std::vector<std::string> vecCounted;
};

TEST_F(LoginConnectionTrackerTest, EveryAttemptOfAConnectionCountsOnce) {
  const std::string kInvalid = Line("Invalid user admin from 203.0.113.5 port 40946");
  const std::string kInvalidClosed =
      Line("Connection closed by invalid user admin 203.0.113.5 port 40946 [preauth]");
  const std::string kMax = Line(
      "error: maximum authentication attempts exceeded for root from 203.0.113.5 port 41030 ssh2 "
      "[preauth]");
  const std::string kTooMany = Line(
      "Disconnecting authenticating user root 203.0.113.5 port 41030: Too many authentication "
      "failures [preauth]");
  const stSequence kSequences[] = {
      {"PAM and keyboard-interactive failure of one attempt",
       {kPam, kKbd, Closed(44400)},
       {"f1", "-", "-"}},
      {"the same the other way round", {kKbd, kPam, Closed(44400)}, {"f1", "-", "-"}},
      {"three attempts whose kbd line sshd writes only from the fourth on",
       {kPam, kPam, kPam, kPam, kKbd, Closed(44400)},
       {"f1", "f1", "f1", "f1", "-", "-"}},
      {"LogLevel VERBOSE: both lines of every attempt",
       {kPam, kKbd, kPam, kKbd, kPam, kKbd, Closed(44400)},
       {"f1", "-", "f1", "-", "f1", "-", "-"}},
      {"close after a counted failure",
       {Failed(41000), Failed(41000), Closed(41000)},
       {"f1", "f1", "-"}},
      {"close with no attempt counted", {Closed(41000)}, {"f1"}},
      {"close of an invalid user named before", {kInvalid, kInvalidClosed}, {"-", "i1"}},
      {"max exceeded after two counted failures",
       {Failed(41030), Failed(41030), kMax, kTooMany},
       {"f1", "f1", "f4", "-"}},
      {"max exceeded with nothing counted", {kMax, kTooMany}, {"f6", "-"}},
      {"too many failures without the max line", {kTooMany}, {"f6"}},
      {"max exceeded after the limit was counted",
       {Failed(41030), Failed(41030), Failed(41030), Failed(41030), Failed(41030), Failed(41030),
        kMax, kTooMany},
       {"f1", "f1", "f1", "f1", "f1", "f1", "-", "-"}},
      {"max exceeded for an invalid user",
       {kInvalid,
        Line("error: maximum authentication attempts exceeded for invalid user admin from "
             "203.0.113.5 port 40946 ssh2 [preauth]"),
        Line("Disconnecting invalid user admin 203.0.113.5 port 40946: Too many authentication "
             "failures [preauth]")},
       {"-", "i6", "-"}},
      {"repeated summary, then the close",
       {Failed(41000),
        Line("message repeated 3 times: [ Failed password for root from 203.0.113.5 port 41000 "
             "ssh2]"),
        Closed(41000)},
       {"f1", "f3", "-"}},
      {"a login after failures ends the connection",
       {Failed(41000), Line("Accepted password for root from 203.0.113.5 port 41000 ssh2")},
       {"f1", "ok"}},
      {"scanners",
       {Line("banner exchange: Connection from 203.0.113.5 port 52900: invalid format"),
        Line("Connection closed by 203.0.113.5 port 52901 [preauth]")},
       {"-", "-"}},
      // A client that asks for another user name is disconnected: a close.
      {"change of user name, nothing counted before",
       {kInvalid, Line("Failed none for invalid user admin from 203.0.113.5 port 40946 ssh2"),
        Line("Disconnecting invalid user admin 203.0.113.5 port 40946: Change of username or "
             "service not allowed: (admin,ssh-connection) -> (root,ssh-connection) [preauth]")},
       {"-", "-", "i1"}},
      {"change of user name after a counted failure",
       {Failed(41040),
        Line("Disconnecting authenticating user root 203.0.113.5 port 41040: Change of username "
             "or service not allowed: (root,ssh-connection) -> (admin,ssh-connection) [preauth]")},
       {"f1", "-"}},
      // The listener's timeout names the connection by its process id, and
      // its two addresses in an order that depends on the version.
      {"timeout of the listener ends the connection of its pid",
       {Failed(41050),
        Line("Timeout before authentication for connection from 192.0.2.1 to "
             "203.0.113.5, pid = 900",
             "sshd[700]"),
        Closed(41050)},
       {"f1", "-", "f1"}},
      // A refusal is no connection's line.
      {"penalty drop beside a connection",
       {Failed(41060),
        Line("drop connection #1 from [203.0.113.5]:41061 on [192.0.2.1]:22 penalty: failed "
             "authentication",
             "sshd[900]"),
        Closed(41060)},
       {"f1", "-", "-"}},
      // OpenSSH 10's sshd-auth may log under a pid of its own: the peer
      // names the connection.
      {"one connection under sshd-session and sshd-auth",
       {Failed(41000),
        Line("Failed password for root from 203.0.113.5 port 41000 ssh2", "sshd-auth[950]"), kPam,
        Line("Failed keyboard-interactive/pam for root from 203.0.113.5 port 41000 ssh2",
             "sshd-auth[950]"),
        Closed(41000, "sshd-session[900]")},
       {"f1", "f1", "f1", "-", "-"}},
      // The close of the first connection was not seen; its pid now serves
      // another, whose attempts are its own.
      {"a pid reused",
       {Failed(41000), Line("error: PAM: Authentication failure for root from 198.51.100.9"),
        Line("Failed keyboard-interactive/pam for root from 198.51.100.9 port 50000 ssh2"),
        Line("Connection closed by authenticating user root 198.51.100.9 port 50000 [preauth]")},
       {"f1", "f1", "-", "-"}},
      {"a port reused by a new process",
       {Failed(41000), Failed(41000),
        Line("Invalid user admin from 203.0.113.5 port 41000", "sshd[901]"),
        Line("Connection closed by invalid user admin 203.0.113.5 port 41000 [preauth]",
             "sshd[901]")},
       {"f1", "f1", "-", "i1"}},
      {"lines without a pid count as they say",
       {Line("Failed password for root from 203.0.113.5 port 41000 ssh2", "sshd"),
        Line("error: PAM: Authentication failure for root from 203.0.113.5", "sshd"),
        Line("Failed keyboard-interactive/pam for root from 203.0.113.5 port 41000 ssh2", "sshd"),
        Line("Connection closed by authenticating user root 203.0.113.5 port 41000 [preauth]",
             "sshd"),
        Line("error: maximum authentication attempts exceeded for root from 203.0.113.5 port "
             "41000 ssh2 [preauth]",
             "sshd")},
       {"f1", "f1", "f1", "-", "-"}},
  };
  for (const stSequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.pszName);
    CLoginConnectionTracker tracker;
    EXPECT_EQ(sequence.vecCounted, Feed(tracker, sequence.vecLines, 0));
    // Every connection above has ended.
    EXPECT_EQ(0u, tracker.GetConnectionCount());
  }
}

// Connections that never end are forgotten when they have been quiet too
// long, and the quietest when there are too many; forgotten ones count as
// new ones, never as a crash or a hang.
TEST_F(LoginConnectionTrackerTest, RecordsAreBoundedInNumberAndAge) {
  std::vector<std::string> vecLines;
  for (size_t i = 0; i <= CLoginConnectionTracker::kMaxConnections; ++i) {
    vecLines.push_back(Line("Invalid user admin from 10." + std::to_string(i / 65536) + "." +
                                std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
                                " port 4000",
                            "sshd[" + std::to_string(10000 + i) + "]"));
  }
  Feed(vecLines);
  EXPECT_EQ(CLoginConnectionTracker::kMaxConnections, m_tracker.GetConnectionCount());
  // The first, the quietest, was dropped: its close counts as a new
  // connection's, one attempt of a user sshd did not call invalid.
  EXPECT_EQ(
      std::vector<std::string>{"f1"},
      Feed({Line("Connection closed by authenticating user admin 10.0.0.0 port 4000 [preauth]",
                 "sshd[10000]")}));
  // The second is still known as an invalid user's.
  EXPECT_EQ(std::vector<std::string>{"i1"},
            Feed({Line("Connection closed by authenticating user admin 10.0.0.1 port 4000 "
                       "[preauth]",
                       "sshd[10001]")}));

  Feed({Failed(41000)}, 1000);
  EXPECT_EQ(std::vector<std::string>{"-"},
            Feed({Closed(41000)}, 1000 + CLoginConnectionTracker::kMaxIdleMs));
  Feed({Failed(41001)}, 2000000);
  EXPECT_EQ(std::vector<std::string>{"f1"},
            Feed({Closed(41001)}, 2000001 + CLoginConnectionTracker::kMaxIdleMs));
  EXPECT_EQ(0u, m_tracker.GetConnectionCount());
}

// A tracker made with a smaller bound (a collector's per-host one) keeps
// to it, and the quietest go first there too.
TEST_F(LoginConnectionTrackerTest, SmallerBoundIsKept) {
  CLoginConnectionTracker small(3);
  for (int i = 0; i < 5; ++i) {
    Feed(small,
         {Line("Invalid user admin from 10.0.0." + std::to_string(i) + " port 4000",
               "sshd[" + std::to_string(20000 + i) + "]")},
         0);
  }
  EXPECT_EQ(3u, small.GetConnectionCount());
  EXPECT_EQ(std::vector<std::string>{"f1"},
            Feed(small,
                 {Line("Connection closed by authenticating user admin 10.0.0.0 port 4000 "
                       "[preauth]",
                       "sshd[20000]")},
                 0));
  EXPECT_EQ(std::vector<std::string>{"i1"},
            Feed(small,
                 {Line("Connection closed by authenticating user admin 10.0.0.4 port 4000 "
                       "[preauth]",
                       "sshd[20004]")},
                 0));
}

// Connections evicted at the bound are told at the first eviction, then at
// most once a minute with the evictions since; dropping idle records is no
// eviction.
TEST_F(LoginConnectionTrackerTest, EvictionsAreToldAtTheFirstThenAtMostOnceAMinute) {
  auto open = [&](int nFirst, int nCount, long nNowMs) {
    std::vector<std::string> vecLines;
    for (int i = nFirst; i < nFirst + nCount; ++i) {
      vecLines.push_back(Line("Invalid user admin from 10.9." + std::to_string(i / 256 % 256) +
                                  "." + std::to_string(i % 256) + " port 4000",
                              "sshd[" + std::to_string(20000 + i) + "]"));
    }
    Feed(vecLines, nNowMs);
  };
  long nSince = -1;
  long nTotal = -1;
  size_t nHeld = 0;
  open(0, static_cast<int>(CLoginConnectionTracker::kMaxConnections), 0);
  EXPECT_FALSE(m_tracker.TakeEvictionNotice(nSince, nTotal, nHeld));
  open(20000, 1, 0);
  ASSERT_TRUE(m_tracker.TakeEvictionNotice(nSince, nTotal, nHeld));
  EXPECT_EQ(1, nSince);
  EXPECT_EQ(1, nTotal);
  EXPECT_EQ(CLoginConnectionTracker::kMaxConnections, nHeld);
  EXPECT_FALSE(m_tracker.TakeEvictionNotice(nSince, nTotal, nHeld));
  open(20001, 5, 59999);
  EXPECT_FALSE(m_tracker.TakeEvictionNotice(nSince, nTotal, nHeld));
  open(20006, 1, 60000);
  ASSERT_TRUE(m_tracker.TakeEvictionNotice(nSince, nTotal, nHeld));
  EXPECT_EQ(6, nSince);
  EXPECT_EQ(7, nTotal);
  // Every record idle for too long goes, and is not told.
  open(30000, 1, 60001 + CLoginConnectionTracker::kMaxIdleMs);
  EXPECT_EQ(1u, m_tracker.GetConnectionCount());
  EXPECT_FALSE(m_tracker.TakeEvictionNotice(nSince, nTotal, nHeld));
}

// A peer is its address text exactly: a spelling of an address that is not
// its printing is another peer.
TEST_F(LoginConnectionTrackerTest, OtherSpellingsOfAnAddressAreOtherPeers) {
  const std::string kUpper =
      Line("Failed password for root from 2001:DB8::5 port 41000 ssh2", "sshd[900]");
  const std::string kLower =
      Line("Connection closed by authenticating user root 2001:db8::5 port 41000 [preauth]",
           "sshd[901]");
  const std::string kUpperClosed =
      Line("Connection closed by authenticating user root 2001:DB8::5 port 41000 [preauth]",
           "sshd[901]");
  EXPECT_EQ((std::vector<std::string>{"f1", "f1"}), Feed({kUpper, kLower}));
  EXPECT_EQ(1u, m_tracker.GetConnectionCount());
  // The same spelling from a new process: the port was reused.
  EXPECT_EQ((std::vector<std::string>{"f1"}), Feed({kUpperClosed}));
  EXPECT_EQ(0u, m_tracker.GetConnectionCount());
}

// Connections walked and taken back into another tracker go on there as
// they would have: the rest of their lines count the same.
TEST_F(LoginConnectionTrackerTest, RecordsWalkedAndTakenBackCountTheSame) {
  const std::vector<std::string> vecStart = {
      Failed(44400),
      kPam,
      Line("Invalid user admin from 203.0.113.5 port 40946", "sshd[905]"),
      Line("Failed password for root from 2001:db8::7 port 41001 ssh2", "sshd-session[906]"),
      Line("Failed password for root from 2001:db8::7 port 41001 ssh2", "sshd-auth[907]"),
      Line("Failed password for root from 203.0.113.X port 41002 ssh2", "sshd[908]"),
  };
  const std::vector<std::string> vecRest = {
      kKbd,
      Closed(44400),
      Line("Connection closed by invalid user admin 203.0.113.5 port 40946 [preauth]", "sshd[905]"),
      Line("error: maximum authentication attempts exceeded for root from 2001:db8::7 port 41001 "
           "ssh2 [preauth]",
           "sshd-session[906]"),
      Line("Connection closed by authenticating user root 203.0.113.X port 41002 [preauth]",
           "sshd[908]"),
  };
  Feed(vecStart, 5000);
  CLoginConnectionTracker copy;
  std::vector<CLoginConnectionTracker::stConnectionRecord> vecWalked;
  m_tracker.ForEach([&](const CLoginConnectionTracker::stConnectionRecord& record) {
    vecWalked.push_back(record);
  });
  ASSERT_EQ(4u, vecWalked.size());
  EXPECT_EQ("203.0.113.X", vecWalked[0].strAddress);  // the most recently touched first
  EXPECT_EQ("2001:db8::7", vecWalked[1].strAddress);
  EXPECT_EQ(906, vecWalked[1].nPid);
  EXPECT_EQ(907, vecWalked[1].nAuthPid);
  EXPECT_EQ(2, vecWalked[1].nCounted);
  EXPECT_TRUE(vecWalked[2].bInvalidUser);
  EXPECT_EQ(1, vecWalked[3].nHalf);  // the PAM half of an attempt
  for (const auto& record : vecWalked) EXPECT_TRUE(copy.InsertLast(record));
  EXPECT_FALSE(copy.InsertLast(vecWalked[0]));  // its peer and process are held
  CLoginConnectionTracker::stConnectionRecord noPid = vecWalked[0];
  noPid.nPid = noPid.nAuthPid = -1;
  noPid.nPort = 50000;
  EXPECT_FALSE(copy.InsertLast(noPid));

  const std::vector<std::string> vecCounted = Feed(vecRest, 6000);
  EXPECT_EQ((std::vector<std::string>{"-", "-", "i1", "f4", "-"}), vecCounted);
  EXPECT_EQ(vecCounted, Feed(copy, vecRest, 6000));
  EXPECT_EQ(m_tracker.GetConnectionCount(), copy.GetConnectionCount());
}

}  // namespace
