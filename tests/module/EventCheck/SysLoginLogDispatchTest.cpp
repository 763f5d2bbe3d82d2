#include "EventCheck/SysLoginLog.h"

#include <time.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/LoginAttemptFeed.h"
#include "vek/HostHarness.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "support/UtcTime.h"
#include "CrackConfig.h"
#include "CrackProtocolSender.h"
#include "module/EventCheck/SshdLineCorpus.h"

namespace {

const char kWarn[] = "T_MSG_WARN";
const char kLoginInfo[] = "T_MSG_LOGIN_INFO";
const char kStamp[] = "Mar  5 10:01:02";
const char kSecure[] = "/var/log/secure";

// The wall time of kStamp, so stamped lines are fresh.
const time_t kNow = UtcEpoch(2025, 3, 5, 10, 1, 2);

std::string Quote(const std::string& strText) { return "\"" + strText + "\""; }

std::string WarnBody(const std::string& strKind, int nCount, const std::string& strIp,
                     const std::string& strUser, const std::string& strPid,
                     const std::string& strTime) {
  return "{\"warn_type\":" + Quote(strKind) + ",\"warn_count\":" + std::to_string(nCount) +
         ",\"warn_ip\":" + Quote(strIp) + ",\"warn_user\":" + Quote(strUser) +
         ",\"warn_port\":\"22\",\"warn_level\":1,\"warn_pid\":" + Quote(strPid) +
         ",\"event_time\":" + Quote(strTime) + "}";
}

std::string RecordBody(const stExpected& e, int nCount, bool bSuccess, bool bInvalid) {
  const std::string strSport = e.strClientPort.empty() ? "N/A" : e.strClientPort;
  return "{\"type\":\"SSH\",\"login_type\":" + Quote(e.strLoginType) +
         ",\"count\":" + std::to_string(nCount) + ",\"ip\":" + Quote(e.strAddress) +
         ",\"user\":" + Quote(e.strUser) + ",\"port\":\"22\",\"sport\":" + Quote(strSport) +
         ",\"src_port\":" + Quote(strSport) +
         ",\"port_list\":\"22\",\"success\":" + Quote(bSuccess ? "1" : "0") +
         ",\"invalid_user\":" + Quote(bInvalid ? "1" : "0") + ",\"pid\":" + Quote(e.strPid) +
         ",\"event_time\":" + Quote(e.strTime) +
         ",\"fingerprint\":" + Quote(e.strKey.empty() ? "N/A" : e.strKey) + "}";
}

std::string LogPrefix(const stExpected& e) {
  if (e.strEntry == "closed") return "SSH_CRACK_CLOSED From: ip -> ";
  if (e.strEntry == "maxtries" || e.strEntry == "maxtries-closed") {
    return "SSH_CRACK_MAXTRIES From: ip -> ";
  }
  if (e.strEntry == "failed" && e.nSlot < 0) return "SSH_CRACK_METHOD From: ip -> ";
  switch (e.nSlot) {
    case 5:
      return "SSH_CRACK_REPEAT From: ip -> ";
    case 4:
    case 13:
      return "SSH_CRACK or SSH_CRACK3 From: ip -> ";
    case 11:
      return "SSH_CRACK2 From: ip -> ";
    case 8:
      return "SSH_PUBKEY_CRACK From: ip -> ";
    default:
      return "";
  }
}

// The counts at which the attempts a line counts on a fresh source warn.
std::vector<int> ReportCounts(const stExpected& e) {
  std::vector<int> vecCounts;
  for (int nCount : {1, 6, 12, 100}) {
    if (nCount <= e.nCounts) vecCounts.push_back(nCount);
  }
  return vecCounts;
}

// The messages, in order, that one line produces on a fresh source once the
// next report has run: warnings sent at once, the successful login's record
// sent at once, then the merged failed attempt or login.
std::vector<std::string> ExpectedMessages(const stExpected& e) {
  std::vector<std::string> vecMessages;
  if (!e.strCounted.empty()) {
    const bool bInvalid = e.strCounted == "invalid";
    for (int nCount : ReportCounts(e)) {
      vecMessages.push_back(std::string(kWarn) + " " +
                            WarnBody(bInvalid ? "SSHINVALIDCRACK" : "SSHCRACK", nCount,
                                     e.strAddress, e.strUser, "N/A", e.strTime));
    }
    vecMessages.push_back(std::string(kLoginInfo) + " " +
                          RecordBody(e, e.nCounts, false, bInvalid));
  } else if (e.strEntry == "success") {
    vecMessages.push_back(std::string(kLoginInfo) + " " + RecordBody(e, 1, true, false));
    vecMessages.push_back(std::string(kWarn) + " " +
                          WarnBody("SSHLOGIN", 1, e.strAddress, e.strUser, e.strPid, e.strTime));
  }
  return vecMessages;
}

bool IsRefusal(const stExpected& e) {
  return e.strEntry == "dropped" || e.strEntry == "penalised" || e.strEntry == "deferred" ||
         e.strEntry == "drops-unlogged";
}

// Whether a refusal blames its source (a penalty of one address) and is
// published: the key column holds sshd's reason.
bool BlamesSource(const stExpected& e) {
  return (e.strEntry == "dropped" || e.strEntry == "penalised") &&
         e.strKey.rfind("penalty: ", 0) == 0 && e.strAddress.find('/') == std::string::npos;
}

bool IsPublishedRefusal(const stExpected& e) {
  return BlamesSource(e) || e.strEntry == "drops-unlogged" ||
         (e.strEntry == "dropped" && e.strKey.rfind("penalty: ", 0) != 0);
}

// What the host's feed gets of one line on a fresh source: kind, attempts,
// address and a refusal's reason.
std::vector<std::string> ExpectedFeed(const stExpected& e) {
  if (IsRefusal(e)) {
    if (!IsPublishedRefusal(e)) return {};
    return {"refused " + std::to_string(e.strEntry == "drops-unlogged" ? e.nRepeat : 1) + " " +
            (BlamesSource(e) ? e.strAddress : "-") + " " + e.strKey};
  }
  if (!e.strCounted.empty()) {
    return {e.strCounted + " " + std::to_string(e.nCounts) + " " + e.strAddress + " -"};
  }
  if (e.strEntry == "success") return {"success 1 " + e.strAddress + " -"};
  return {};
}

// The counting lines the entry point writes for the attempts of a line on
// a fresh source: the line that stands for several first, then one for each
// warning; a refusal's one line.
std::vector<std::string> ExpectedLogLines(const stExpected& e) {
  std::vector<std::string> vecLines;
  if (IsRefusal(e)) {
    const std::vector<std::string> vecFeed = ExpectedFeed(e);
    if (!vecFeed.empty()) {
      vecLines.push_back("sshd refused " + (BlamesSource(e) ? e.strAddress : "-") + " " +
                         std::to_string(e.strEntry == "drops-unlogged" ? e.nRepeat : 1) + ": " +
                         e.strKey);
    }
    return vecLines;
  }
  const std::string strFailed = LogPrefix(e) + " " + e.strAddress + " name -> " + e.strUser;
  const bool bSeveral =
      e.nRepeat > 0 || e.strEntry == "maxtries" || e.strEntry == "maxtries-closed";
  if (e.strCounted == "failed" && bSeveral) {
    vecLines.push_back(strFailed + " count:" + std::to_string(e.nCounts));
  }
  for (int nCount : ReportCounts(e)) {
    if (e.strCounted == "failed")
      vecLines.push_back(strFailed + " count:" + std::to_string(nCount));
    if (e.strCounted == "invalid") {
      vecLines.push_back("invalid user: " + e.strUser + " from ip: " + e.strAddress +
                         "  count:" + std::to_string(nCount));
    }
  }
  return vecLines;
}

std::vector<std::string> Sent(const CHostCapture& capture) {
  std::vector<std::string> vecSent;
  for (const CHostCapture::stMessage& message : capture.Messages()) {
    vecSent.push_back(message.strType + " " + message.strBody);
  }
  return vecSent;
}

// A private root with an empty /var/log/secure, the reporting singleton and
// the wall clock at kNow. Each test enables its own sources.
class SysLoginLogDispatchTest : public ::testing::Test {
 protected:
  SysLoginLogDispatchTest() : m_clock(kNow) {}

  void SetUp() override {
    CSingleton<CCrackProtocolSender>::NewInstance();
    m_root.WriteFile(kSecure, "");
    GetLoginAttemptFeedInstance()->SetObserver([this](const stLoginAttemptEvent& event) {
      static const char* const kKinds[] = {"failed", "invalid", "success", "refused"};
      m_vecFeed.push_back(std::string(kKinds[event.eKind]) + " " + std::to_string(event.nAttempts) +
                          " " + (event.strAddress.empty() ? "-" : event.strAddress) + " " +
                          (event.strReason.empty() ? "-" : event.strReason));
    });
  }
  void TearDown() override {
    GetLoginAttemptFeedInstance()->SetObserver(nullptr);
    CSingleton<CCrackProtocolSender>::RemoveInstance();
  }

  CCrackProtocolSender* Sender() { return CSingleton<CCrackProtocolSender>::GetInstance(); }

  // Appends the lines to /var/log/secure.
  void Append(const std::vector<std::string>& vecLines) {
    std::string strText;
    for (const std::string& strLine : vecLines) strText += strLine + "\n";
    m_root.AppendFile(kSecure, strText);
  }

  long SecurePosition(CSysLoginLog& log) { return log.GetMonitorFilePositions()[kSecure]; }
  long SecureSize() { return static_cast<long>(m_root.ReadFile(kSecure).size()); }

  // What one line produces on a freshly enabled source, after the next
  // report: the messages, and the counting lines of the source.
  void FeedOne(const std::string& strLine, std::vector<std::string>& vecMessages,
               std::vector<std::string>& vecLogLines) {
    CSysLoginLog log;
    log.SetEnable(true);
    m_capture.Clear();
    m_vecFeed.clear();
    Append({strLine});
    log.ParseRecord();
    Sender()->OnReportTimer();
    vecMessages = Sent(m_capture);
    vecLogLines.clear();
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      // The first read of the process also logs the file's size.
      if (line.strFile != "EventCheck/SysLoginLog" || line.strText.rfind("file ", 0) == 0) {
        continue;
      }
      vecLogLines.push_back(line.strText);
    }
    log.SetEnable(false);
    m_capture.Clear();
  }

  CManualClockScope m_clock;
  CTempRoot m_root;
  CHostCapture m_capture;
  std::vector<std::string> m_vecFeed;  // what the host's feed got of FeedOne's line
};

TEST_F(SysLoginLogDispatchTest, CorpusLinesReachTheirEntryPoints) {
  const std::vector<stCorpusRow> vecRows = ReadCorpus();
  ASSERT_FALSE(vecRows.empty());
  for (const stCorpusRow& row : vecRows) {
    SCOPED_TRACE(row.strName + ": " + row.strLine);
    std::vector<std::string> vecMessages;
    std::vector<std::string> vecLogLines;
    FeedOne(row.strLine, vecMessages, vecLogLines);
    EXPECT_EQ(ExpectedMessages(row.expected), vecMessages);
    EXPECT_EQ(ExpectedLogLines(row.expected), vecLogLines);
    EXPECT_EQ(ExpectedFeed(row.expected), m_vecFeed);
  }
}

TEST_F(SysLoginLogDispatchTest, DisabledSourceSkipsLinesForGood) {
  CSysLoginLog log;
  log.SetEnable(true);
  Append(
      {std::string(kStamp) + " web1 sshd[1]: Failed password for root from 192.0.2.1 port 1 ssh2"});
  log.SetEnable(false);
  log.ParseRecord();
  EXPECT_EQ(SecureSize(), SecurePosition(log));
  Append(
      {std::string(kStamp) + " web1 sshd[2]: Failed password for root from 192.0.2.2 port 2 ssh2"});
  log.ParseRecord();
  EXPECT_EQ(SecureSize(), SecurePosition(log));

  log.SetEnable(true);
  Append(
      {std::string(kStamp) + " web1 sshd[3]: Failed password for root from 192.0.2.3 port 3 ssh2"});
  log.ParseRecord();
  Sender()->OnReportTimer();
  std::vector<std::string> vecWarns = m_capture.Bodies(kWarn);
  ASSERT_EQ(1u, vecWarns.size());
  EXPECT_EQ(WarnBody("SSHCRACK", 1, "192.0.2.3", "root", "N/A", kStamp), vecWarns[0]);
  std::vector<std::string> vecRecords = m_capture.Bodies(kLoginInfo);
  ASSERT_EQ(1u, vecRecords.size());
  EXPECT_NE(std::string::npos, vecRecords[0].find("\"ip\":\"192.0.2.3\""));
  EXPECT_EQ(SecureSize(), SecurePosition(log));
  log.SetEnable(false);
}

// A table of user names that a client may choose, each put into every sshd
// message whose user comes before the peer; the address that is counted and
// reported must be the peer sshd wrote, the user the whole name.
struct stBranch {
  const char* pszName;
  const char* pszBefore;  // the line up to the user name
  const char* pszAfter;   // the line after it, the peer included
  stExpected expected;    // without user and address
};

std::vector<stBranch> Branches() {
  auto Make = [](const char* pszEntry, int nSlot, const char* pszType, const char* pszPid,
                 const char* pszKey, const char* pszPort, int nRepeat) {
    stExpected e;
    e.strEntry = pszEntry;
    e.nSlot = nSlot;
    e.strLoginType = pszType;
    e.strPid = pszPid;
    e.strKey = pszKey;
    e.strClientPort = pszPort;
    e.nRepeat = nRepeat;
    e.strTime = kStamp;
    if (e.strEntry != "success") {
      e.strCounted = e.strEntry;
      e.nCounts = nRepeat > 0 ? nRepeat : 1;
    }
    return e;
  };
  return {
      {"repeated password failure", "message repeated 3 times: [ Failed password for ",
       " from 198.51.100.20 port 50022 ssh2]", Make("failed", 5, "1", "812", "", "", 3)},
      {"password failure", "Failed password for ", " from 198.51.100.20 port 50022 ssh2",
       Make("failed", 4, "1", "812", "", "", 0)},
      {"keyboard-interactive failure", "Failed keyboard-interactive/pam for ",
       " from 198.51.100.20 port 50022 ssh2", Make("failed", 13, "3", "812", "", "", 0)},
      {"PAM failure", "error: PAM: Authentication failure for ", " from 198.51.100.20",
       Make("failed", 11, "3", "812", "", "", 0)},
      {"public-key failure, invalid user", "Failed publickey for invalid user ",
       " from 198.51.100.20 port 50022 ssh2: RSA SHA256:realkey",
       Make("invalid", 9, "2", "812", "RSA SHA256:realkey", "", 0)},
      {"public-key failure", "Failed publickey for ",
       " from 198.51.100.20 port 50022 ssh2: RSA SHA256:realkey",
       Make("failed", 8, "2", "812", "RSA SHA256:realkey", "", 0)},
      {"accepted password", "Accepted password for ", " from 198.51.100.20 port 50022 ssh2",
       Make("success", 6, "1", "812", "", "50022", 0)},
      {"accepted keyboard-interactive", "Accepted keyboard-interactive/pam for ",
       " from 198.51.100.20 port 50022 ssh2", Make("success", 12, "3", "812", "", "50022", 0)},
      {"accepted public key", "Accepted publickey for ",
       " from 198.51.100.20 port 50022 ssh2: RSA SHA256:realkey",
       Make("success", 7, "2", "812", "RSA SHA256:realkey", "50022", 0)},
      {"invalid-user password failure", "Failed password for invalid user ",
       " from 198.51.100.20 port 50022 ssh2", Make("invalid", 2, "1", "812", "", "", 0)},
      {"invalid-user keyboard-interactive failure",
       "Failed keyboard-interactive/pam for invalid user ", " from 198.51.100.20 port 50022 ssh2",
       Make("invalid", 3, "3", "812", "", "", 0)},
      {"failure of another method", "Failed unknown for invalid user ",
       " from 198.51.100.20 port 50022 ssh2", Make("invalid", -1, "unknown", "812", "", "", 0)},
      {"hostbased failure", "Failed hostbased for ",
       " from 198.51.100.20 port 50022 ssh2: RSA SHA256:realkey, client user \"u\", client host "
       "\"h\"",
       Make("failed", -1, "hostbased", "812", "RSA SHA256:realkey", "", 0)},
      {"change of user name", "Disconnecting invalid user ",
       " 198.51.100.20 port 50022: Change of username or service not allowed: (x,ssh-connection) "
       "-> (y,ssh-connection) [preauth]",
       [] {
         stExpected e;
         e.strEntry = "closed";
         e.strLoginType = "N/A";
         e.strPid = "812";
         e.strTime = kStamp;
         e.strCounted = "invalid";
         e.nCounts = 1;
         return e;
       }()},
  };
}

TEST_F(SysLoginLogDispatchTest, CraftedUserNamesNeverMoveThePeer) {
  const char* const kNames[] = {
      "admin from 203.0.113.9 port 4242 ssh2",
      "a from 203.0.113.9 port 1 ssh2 from 203.0.113.10 port 2 ssh2 from 203.0.113.11 port 3",
      "   ",
      "",
      "a b",
      "x from 2001:db8::bad port 22 ssh2",
      "root port",
      "x from 203.0.113.9 port",
      "x from 203.0.113.9 port 4242 ssh2]",
      "x from 203.0.113.9 port 4242 ssh2: RSA SHA256:fakekey",
      "Failed password for root from 203.0.113.9 port 4242 ssh2",
  };
  const std::string strTag = std::string(kStamp) + " web1 sshd[812]: ";
  for (const stBranch& branch : Branches()) {
    for (const char* pszName : kNames) {
      const std::string strLine = strTag + branch.pszBefore + pszName + branch.pszAfter;
      SCOPED_TRACE(strLine);
      stExpected e = branch.expected;
      e.strUser = pszName;
      e.strAddress = "198.51.100.20";
      std::vector<std::string> vecMessages;
      std::vector<std::string> vecLogLines;
      FeedOne(strLine, vecMessages, vecLogLines);
      EXPECT_EQ(ExpectedMessages(e), vecMessages);
      EXPECT_EQ(ExpectedLogLines(e), vecLogLines);
    }
  }
}

TEST_F(SysLoginLogDispatchTest, AddressInsideAnInvalidNameBlamesTheRealPeer) {
  std::vector<std::string> vecMessages;
  std::vector<std::string> vecLogLines;
  FeedOne(
      "Failed password for invalid user admin from 203.0.113.9 port 4242 ssh2 from "
      "198.51.100.20 port 50022 ssh2",
      vecMessages, vecLogLines);
  const std::vector<std::string> vecExpected = {
      "T_MSG_WARN {\"warn_type\":\"SSHINVALIDCRACK\",\"warn_count\":1,\"warn_ip\":"
      "\"198.51.100.20\",\"warn_user\":\"admin from 203.0.113.9 port 4242 ssh2\","
      "\"warn_port\":\"22\",\"warn_level\":1,\"warn_pid\":\"N/A\",\"event_time\":\"\"}",
      "T_MSG_LOGIN_INFO {\"type\":\"SSH\",\"login_type\":\"1\",\"count\":1,\"ip\":"
      "\"198.51.100.20\",\"user\":\"admin from 203.0.113.9 port 4242 ssh2\",\"port\":\"22\","
      "\"sport\":\"N/A\",\"src_port\":\"N/A\",\"port_list\":\"22\",\"success\":\"0\","
      "\"invalid_user\":\"1\",\"pid\":\"N/A\",\"event_time\":\"\",\"fingerprint\":\"N/A\"}",
  };
  EXPECT_EQ(vecExpected, vecMessages);
  EXPECT_EQ(std::vector<std::string>{"invalid user: admin from 203.0.113.9 port 4242 ssh2 from "
                                     "ip: 198.51.100.20  count:1"},
            vecLogLines);
}

// Without sshd's own ending the peer cannot be told from a name that holds
// " from ": such a line is dropped. A line with one " from " keeps what the
// pattern took.
TEST_F(SysLoginLogDispatchTest, UndecidablePeerIsDropped) {
  const std::string strTag = std::string(kStamp) + " web1 sshd[812]: ";
  const char* const kDropped[] = {
      "Failed password for invalid user admin from 203.0.113.9 port 4242 ssh2 from 198.51.100.2",
      ("Failed password for admin from 203.0.113.9 port 4242 ssh2 from 198.51.100.20 port 50022 "
       "ssh2 x"),
      "Accepted password for a from 203.0.113.9 port 4242 ssh2 from 198.51.100.20 port 5o",
      "error: PAM: Authentication failure for a from 203.0.113.9 from 198.51.100.20 x",
  };
  for (const char* pszMessage : kDropped) {
    SCOPED_TRACE(pszMessage);
    std::vector<std::string> vecMessages;
    std::vector<std::string> vecLogLines;
    FeedOne(strTag + pszMessage, vecMessages, vecLogLines);
    EXPECT_TRUE(vecMessages.empty()) << vecMessages.front();
    EXPECT_TRUE(vecLogLines.empty()) << vecLogLines.front();
  }

  std::vector<std::string> vecMessages;
  std::vector<std::string> vecLogLines;
  FeedOne(strTag + "Failed password for root from 192.0.2.7 port 52211 ssh2 [preauth]", vecMessages,
          vecLogLines);
  stExpected e;
  e.strEntry = "failed";
  e.nSlot = 4;
  e.strUser = "root";
  e.strAddress = "192.0.2.7";
  e.strLoginType = "1";
  e.strPid = "812";
  e.strTime = kStamp;
  e.strCounted = "failed";
  e.nCounts = 1;
  EXPECT_EQ(ExpectedMessages(e), vecMessages);
}

// sshd writes the user name into messages that are no login attempt, and
// there the name may hold a whole login message of its own. Such a name
// must not make a login, nor count against an address the client chose: a
// close before authentication counts one attempt of the invalid user, from
// the peer sshd wrote, and the other messages nothing.
TEST_F(SysLoginLogDispatchTest, LoginInsideOtherMessagesReportsNothing) {
  const std::string strTag = std::string(kStamp) + " web1 sshd[818]: ";
  struct stCase {
    const char* pszMessage;
    const char* pszClosedUser;  // the invalid user whose attempt a close counts, or null
  };
  const stCase kCases[] = {
      {"Connection closed by invalid user Failed password for root from 203.0.113.9 port 1 ssh2 "
       "198.51.100.20 port 50022 [preauth]",
       "Failed password for root from 203.0.113.9 port 1 ssh2"},
      {"Disconnected from invalid user Accepted password for root from 203.0.113.9 port 1 ssh2 "
       "198.51.100.20 port 50022 [preauth]",
       "Accepted password for root from 203.0.113.9 port 1 ssh2"},
      {"input_userauth_request: invalid user Failed password for root from 203.0.113.9 port 1 "
       "ssh2 [preauth]",
       nullptr},
      {"Invalid user Accepted password for root from 203.0.113.9 port 1 ssh2 from 198.51.100.20 "
       "port 50022",
       nullptr},
      {"Failed none for invalid user Accepted password for root from 203.0.113.9 port 1 ssh2 "
       "from 198.51.100.20 port 50022 ssh2",
       nullptr},
  };
  for (const stCase& c : kCases) {
    SCOPED_TRACE(c.pszMessage);
    std::vector<std::string> vecMessages;
    std::vector<std::string> vecLogLines;
    FeedOne(strTag + c.pszMessage, vecMessages, vecLogLines);
    std::vector<std::string> vecExpected;
    if (c.pszClosedUser != nullptr) {
      stExpected e;
      e.strEntry = "closed";
      e.strUser = c.pszClosedUser;
      e.strAddress = "198.51.100.20";
      e.strLoginType = "N/A";
      e.strPid = "818";
      e.strTime = kStamp;
      e.strCounted = "invalid";
      e.nCounts = 1;
      vecExpected = ExpectedMessages(e);
    }
    EXPECT_EQ(vecExpected, vecMessages);
  }
}

// The key text after the peer of a certificate login holds the certificate's
// id, which whoever made the certificate chose. With a peer's shape in it the
// line reads as well with that peer as with the first one (a local logger
// can write it too), so it is counted against neither.
TEST_F(SysLoginLogDispatchTest, CertificateIdHoldingAPeerCountsNoAddress) {
  const std::string strTag = std::string(kStamp) + " web1 sshd[812]: ";
  const char* const kMessages[] = {
      "Failed publickey for root from 198.51.100.20 port 50022 ssh2: ED25519-CERT SHA256:realkey "
      "ID x from 203.0.113.9 port 1 ssh2: RSA SHA256:fakekey (serial 0) CA ED25519 SHA256:ca",
      "Accepted publickey for root from 198.51.100.20 port 50022 ssh2: ED25519-CERT "
      "SHA256:realkey ID x from 203.0.113.9 port 1 ssh2: RSA SHA256:fakekey (serial 0) CA "
      "ED25519 SHA256:ca",
      "Failed publickey for a b from 198.51.100.20 port 50022 ssh2: ED25519-CERT SHA256:realkey "
      "ID x from 203.0.113.9 port 1 (serial 0) CA ED25519 SHA256:ca",
  };
  for (const char* pszMessage : kMessages) {
    SCOPED_TRACE(pszMessage);
    std::vector<std::string> vecMessages;
    std::vector<std::string> vecLogLines;
    FeedOne(strTag + pszMessage, vecMessages, vecLogLines);
    EXPECT_TRUE(vecMessages.empty()) << vecMessages.front();
    EXPECT_TRUE(vecLogLines.empty()) << vecLogLines.front();
  }
}

// The same message under every header layout and sshd program tag gives the
// very messages and log lines of its classic line: the stamps below all
// name 10:01:02 UTC on 5 March, and the tests run in UTC.
TEST_F(SysLoginLogDispatchTest, EveryLayoutGivesTheClassicLinesMessages) {
  const std::string strClassic = std::string(kStamp) + " web1 sshd[";
  const char* const kTwins[] = {
      "2025-03-05T10:01:02.123456+00:00 web1 sshd[PID]: MSG",
      "2025-03-05T12:01:02+02:00 web1 sshd-session[PID]: MSG",
      "2025-03-05T10:01:02+0000 web1 sshd[PID]: MSG",
      "<38>1 2025-03-05T10:01:02.466Z web1 sshd PID - - MSG",
      "1 2025-03-04T22:01:02-12:00 web1 sshd-session PID - [meta x=\"] \\\"\"] MSG",
      "Mar  5 10:01:02.466127 web1 sshd-auth[PID]: MSG",
      "Mar  5 10:01:02 web1 authpriv.info sshd[PID]:  MSG",
      "<86>Mar  5 10:01:02 web1 sshd[PID]:MSG",
  };
  size_t nTwinned = 0;
  for (const stCorpusRow& row : ReadCorpus()) {
    // Classic lines of sshd with a process id.
    size_t nPidEnd = row.strLine.find("]: ");
    if (row.strLine.compare(0, strClassic.size(), strClassic) != 0 ||
        nPidEnd == std::string::npos) {
      continue;
    }
    const std::string strPid = row.strLine.substr(strClassic.size(), nPidEnd - strClassic.size());
    const std::string strMessage = row.strLine.substr(nPidEnd + 3);
    std::vector<std::string> vecClassic;
    std::vector<std::string> vecClassicLog;
    FeedOne(row.strLine, vecClassic, vecClassicLog);
    ++nTwinned;
    for (const char* pszTwin : kTwins) {
      std::string strTwin = pszTwin;
      strTwin.replace(strTwin.find("PID"), 3, strPid);
      strTwin.replace(strTwin.find("MSG"), 3, strMessage);
      SCOPED_TRACE(row.strName + ": " + strTwin);
      std::vector<std::string> vecMessages;
      std::vector<std::string> vecLogLines;
      FeedOne(strTwin, vecMessages, vecLogLines);
      EXPECT_EQ(vecClassic, vecMessages);
      EXPECT_EQ(vecClassicLog, vecLogLines);
    }
  }
  EXPECT_GT(nTwinned, 30u);
}

// A container's sshd may tag its lines with the container's name: the
// setting names it, and only then are its lines sshd's.
TEST_F(SysLoginLogDispatchTest, SettingNamesFurtherSshdTags) {
  const std::string strLine =
      std::string(kStamp) + " web1 box7[12]: Failed password for root from 192.0.2.7 port 1 ssh2";
  stExpected e;
  e.strEntry = "failed";
  e.nSlot = 4;
  e.strUser = "root";
  e.strAddress = "192.0.2.7";
  e.strLoginType = "1";
  e.strPid = "12";
  e.strTime = kStamp;
  e.strCounted = "failed";
  e.nCounts = 1;
  for (bool bNamed : {false, true}) {
    SCOPED_TRACE(bNamed);
    vek::CHostHarness host;
    if (bNamed) host.SetModuleSetting("sshd_tags", "box1, box7");
    CSingleton<CCrackConfig>::NewInstance();
    std::vector<std::string> vecMessages;
    std::vector<std::string> vecLogLines;
    FeedOne(strLine, vecMessages, vecLogLines);
    CSingleton<CCrackConfig>::RemoveInstance();
    EXPECT_EQ(bNamed ? ExpectedMessages(e) : std::vector<std::string>{}, vecMessages);
  }
}

// A journal entry names its year: one from a year ago is stale although its
// month, day and time are today's, while the classic line of the same text
// is not.
TEST_F(SysLoginLogDispatchTest, StampWithAYearIsJudgedByIt) {
  const std::string strMessage =
      " web1 sshd-session[4711]: Failed password for root from 192.0.2.7 port 52211 ssh2";
  std::vector<std::string> vecMessages;
  std::vector<std::string> vecLogLines;
  FeedOne("2024-03-05T10:01:02.000000+00:00" + strMessage, vecMessages, vecLogLines);
  EXPECT_TRUE(vecMessages.empty()) << vecMessages.front();
  EXPECT_TRUE(vecLogLines.empty()) << vecLogLines.front();

  stExpected e;
  e.strEntry = "failed";
  e.nSlot = 4;
  e.strUser = "root";
  e.strAddress = "192.0.2.7";
  e.strLoginType = "1";
  e.strPid = "4711";
  e.strTime = kStamp;
  e.strCounted = "failed";
  e.nCounts = 1;
  FeedOne(std::string(kStamp) + strMessage, vecMessages, vecLogLines);
  EXPECT_EQ(ExpectedMessages(e), vecMessages);
  FeedOne("2025-03-05T10:01:02.000000+00:00" + strMessage, vecMessages, vecLogLines);
  EXPECT_EQ(ExpectedMessages(e), vecMessages);
}

// Keyboard-interactive logins through PAM with LogLevel VERBOSE: sshd writes
// two failure lines for each attempt. Seven attempts warn at 1 and 6, and the
// login after them is a success after an attack of 7; a key spray that meets
// the limit after two counted failures counts the other four at once.
TEST_F(SysLoginLogDispatchTest, AttemptsOfOneConnectionWarnAtTheirCounts) {
  CSysLoginLog log;
  log.SetEnable(true);
  m_capture.Clear();
  const std::string strTag = std::string(kStamp) + " web1 sshd[4400]: ";
  std::vector<std::string> vecLines;
  for (int i = 0; i < 7; ++i) {
    vecLines.push_back(strTag + "error: PAM: Authentication failure for root from 192.0.2.7");
    vecLines.push_back(strTag +
                       "Failed keyboard-interactive/pam for root from 192.0.2.7 port 44400 ssh2");
  }
  vecLines.push_back(strTag +
                     "Connection closed by authenticating user root 192.0.2.7 port 44400 "
                     "[preauth]");
  vecLines.push_back(std::string(kStamp) +
                     " web1 sshd[4401]: Accepted password for root from 192.0.2.7 port 44401 ssh2");
  const std::string strSpray = std::string(kStamp) + " web1 sshd[4402]: ";
  vecLines.push_back(strSpray + "Failed password for root from 192.0.2.9 port 44402 ssh2");
  vecLines.push_back(strSpray + "Failed password for root from 192.0.2.9 port 44402 ssh2");
  vecLines.push_back(strSpray +
                     "error: maximum authentication attempts exceeded for root from 192.0.2.9 "
                     "port 44402 ssh2 [preauth]");
  vecLines.push_back(strSpray +
                     "Disconnecting authenticating user root 192.0.2.9 port 44402: Too many "
                     "authentication failures [preauth]");
  Append(vecLines);
  log.ParseRecord();
  EXPECT_EQ((std::vector<std::string>{
                WarnBody("SSHCRACK", 1, "192.0.2.7", "root", "N/A", kStamp),
                WarnBody("SSHCRACK", 6, "192.0.2.7", "root", "N/A", kStamp),
                WarnBody("SSHCRACKOK", 7, "192.0.2.7", "root", "4401", kStamp),
                WarnBody("SSHLOGIN", 1, "192.0.2.7", "root", "4401", kStamp),
                WarnBody("SSHCRACK", 1, "192.0.2.9", "root", "N/A", kStamp),
                WarnBody("SSHCRACK", 6, "192.0.2.9", "root", "N/A", kStamp),
            }),
            m_capture.Bodies(kWarn));
  EXPECT_EQ(1u, m_capture.CountLogs("SSH_CRACK_MAXTRIES From: ip ->  192.0.2.9 name -> root "
                                    "count:4"));
  EXPECT_EQ(0u, log.GetConnectionCount());
  // The merged records: 7 keyboard-interactive attempts, the two password
  // failures and the four attempts of the limit.
  m_capture.Clear();
  Sender()->OnReportTimer();
  std::vector<std::string> vecCounts;
  for (const std::string& strBody : m_capture.Bodies(kLoginInfo)) {
    vecCounts.push_back(strBody.substr(0, strBody.find(",\"user\"")));
  }
  EXPECT_EQ((std::vector<std::string>{
                "{\"type\":\"SSH\",\"login_type\":\"3\",\"count\":7,\"ip\":\"192.0.2.7\"",
                "{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":2,\"ip\":\"192.0.2.9\"",
                "{\"type\":\"SSH\",\"login_type\":\"N/A\",\"count\":4,\"ip\":\"192.0.2.9\"",
            }),
            vecCounts);
  log.SetEnable(false);
}

}  // namespace
