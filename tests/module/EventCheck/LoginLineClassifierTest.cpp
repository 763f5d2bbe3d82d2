/*
 * Checks how login records are made from sshd's messages, both from whole syslog lines and from a
 * journal entry's separate fields. Corpus rows, crafted user names and refused lines go through
 * ClassifyLine, and the resulting record is compared with what is expected. The journal tests
 * build one entry and run it down both paths, ClassifyLine on its syslog line and ClassifyMessage
 * on its message and origin, so each path checks the other. The classifier has to be given its
 * patterns by InitRegPtrs before it takes anything, which the fixture does ahead of each test
 * body. Time texts depend on the process's time zone, so the journal tests set it around the
 * calls.
 */
#include "EventCheck/LoginLineClassifier.h"

#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vek/JournalEntry.h"
#include "EventCheck/SyslogHeader.h"
#include "module/EventCheck/SshdLineCorpus.h"
#include "support/JoinFields.h"

namespace {

// Wraps the classifier's own slot patterns in the form InitRegPtrs is given them, one call for
// each slot number. A test can pass a function of its own instead to replace a single slot, as the
// stampless classifier further down does.
std::string Pattern(int nSlot) { return CLoginLineClassifier::SlotPattern(nSlot); }

// Turns kind and event into the one word the corpus uses in its entry column. The kinds
// kConnection and kRefused are told apart further by their event; one of them without a fitting
// event gives "no event", which differs from the "none" of a dropped line and so shows up in a
// comparison.
const char* EntryName(const stLoginLine& line) {
  switch (line.eKind) {
    case stLoginLine::kFailed:
      return "failed";
    case stLoginLine::kInvalid:
      return "invalid";
    case stLoginLine::kSuccess:
      return "success";
    case stLoginLine::kConnection:
      switch (line.eEvent) {
        case stLoginLine::kUserNamed:
          return "named";
        case stLoginLine::kClosed:
          return "closed";
        case stLoginLine::kMaxTries:
          return "maxtries";
        case stLoginLine::kMaxTriesClosed:
          return "maxtries-closed";
        case stLoginLine::kClosedNoUser:
          return "closed-nouser";
        default:
          return "no event";
      }
      break;
    case stLoginLine::kRefused:
      switch (line.eEvent) {
        case stLoginLine::kDropped:
          return "dropped";
        case stLoginLine::kPenalised:
          return "penalised";
        case stLoginLine::kPenaltyDeferred:
          return "deferred";
        case stLoginLine::kDropsNotLogged:
          return "drops-unlogged";
        default:
          return "no event";
      }
    case stLoginLine::kNone:
      break;
  }
  return "none";
}

// An unknown layout gives "none", the word for a line on which ParseSyslogHeader recognised no
// header layout.
const char* LayoutName(stSyslogHeader::Layout eLayout) {
  switch (eLayout) {
    case stSyslogHeader::kClassic:
      return "classic";
    case stSyslogHeader::kRfc3339:
      return "rfc3339";
    case stSyslogHeader::kRfc5424:
      return "rfc5424";
    case stSyslogHeader::kUnknown:
      break;
  }
  return "none";
}

// An unknown time becomes the empty text and not the number of its marker value, so it cannot be
// mistaken for a real instant such as 0, which gives "0".
std::string EpochText(time_t tEventTime) {
  return tEventTime == kUnknownEventTime ? "" : std::to_string(static_cast<long long>(tEventTime));
}

// Every field of a classified line, for comparing two in one assertion.
std::string AllFields(const stLoginLine& line) {
  // The event is compared only through EntryName, and the two flags as words. A field added to
  // stLoginLine has to be added here as well, or the reuse test and the line against journal
  // comparison will not notice when it differs.
  return JoinFields({EntryName(line), std::to_string(line.nSlot), line.strAddress, line.strUser,
                     line.strLogPrefix, line.strLoginType, line.eventTime.strText,
                     EpochText(line.eventTime.tInstant), line.strPid,
                     line.bAuthProcess ? "auth" : "-", line.strHost, std::to_string(line.nPeerPort),
                     line.bInvalidUser ? "invalid" : "-", line.strKeyText, line.strClientPort,
                     std::to_string(line.nRepeatCount), line.strReason});
}

class LoginLineClassifierTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a classifier
  // whose patterns did not load.
  void SetUp() override { ASSERT_TRUE(m_classifier.InitRegPtrs(Pattern)); }

  // True when the text reads as an address of either family. The converted form is thrown away,
  // since only the yes or no matters to the caller.
  bool ValidAddress(const std::string& strAddress) {
    std::string strResult;
    return m_classifier.IpToIpv4(strAddress, strResult) ||
           m_classifier.IpToIpv6(strAddress, strResult);
  }

  CLoginLineClassifier m_classifier;
};

TEST_F(LoginLineClassifierTest, CorpusLinesGiveTheirFields) {
  const std::vector<stCorpusRow> vecRows = ReadCorpus();
  // Without rows the loop below would check nothing and still pass.
  ASSERT_FALSE(vecRows.empty());
  // One record reset for each row, as the parse tick reuses it, takes what
  // a new record takes.
  stLoginLine reused;
  // Each row is classified twice, into a new record and into the one left over from the rows
  // before. If Reset forgot a field, a value from an earlier row would stay in the reused record
  // and the two joined texts would differ.
  for (const stCorpusRow& row : vecRows) {
    SCOPED_TRACE(row.strName + ": " + row.strLine);
    const stExpected& e = row.expected;
    stSyslogHeader header;
    ParseSyslogHeader(row.strLine, header);
    EXPECT_EQ(row.strLayout, LayoutName(header.eLayout));
    // The host is a half-open range of offsets into the line, so its length is end minus begin. A
    // negative begin means that the header names no host, and it must be tested first because
    // substr would throw on it.
    EXPECT_EQ(e.strHost,
              header.nHostBegin < 0
                  ? ""
                  : row.strLine.substr(header.nHostBegin, header.nHostEnd - header.nHostBegin));
    // The stamp is read from the line alone, so it is checked for rows that give no login record
    // too; the record's own copy is checked further down.
    EXPECT_EQ(e.strTime, m_classifier.GetEventTimeFromLine(row.strLine));
    stLoginLine line;
    const bool bTaken = m_classifier.ClassifyLine(row.strLine, line);
    reused.Reset();
    EXPECT_EQ(bTaken, m_classifier.ClassifyLine(row.strLine, reused));
    if (bTaken) {
      EXPECT_EQ(AllFields(line), AllFields(reused));
    }
    if (e.strEntry == "none") {
      // Dropped here, or by its address in the entry point.
      EXPECT_TRUE(!bTaken || !ValidAddress(line.strAddress)) << line.strAddress;
      // A row marked "none" may still match a slot and be refused only for its address. The slot
      // is then checked all the same, so that the row is known to fail for the expected reason.
      if (bTaken) {
        EXPECT_EQ(e.nSlot, line.nSlot);
      }
      continue;
    }
    ASSERT_TRUE(bTaken);
    EXPECT_EQ(e.strEntry, EntryName(line));
    // Both sides are booleans: an event is set for exactly these two kinds, and a record of
    // another kind that carries one fails here.
    EXPECT_EQ(line.eKind == stLoginLine::kConnection || line.eKind == stLoginLine::kRefused,
              line.eEvent != stLoginLine::kNoEvent);
    EXPECT_EQ(e.nSlot, line.nSlot);
    EXPECT_EQ(e.strUser, line.strUser);
    EXPECT_EQ(e.strAddress, line.strAddress);
    EXPECT_EQ(e.strLoginType, line.strLoginType);
    EXPECT_EQ(e.strPid, line.strPid);
    EXPECT_EQ(e.strHost, line.strHost);
    // A refusal's key column is sshd's reason.
    EXPECT_EQ(e.strKey, line.eKind == stLoginLine::kRefused ? line.strReason : line.strKeyText);
    EXPECT_EQ(line.eKind == stLoginLine::kRefused, !line.strReason.empty());
    EXPECT_EQ(e.strClientPort, line.strClientPort);
    EXPECT_EQ(e.nRepeat, line.nRepeatCount);
    EXPECT_EQ(e.strTime, line.eventTime.strText);
    EXPECT_EQ(row.strEpoch, EpochText(line.eventTime.tInstant));
  }
}

// For every line whose user name has no blank, user and address are what the
// slot's own pattern captures.
TEST_F(LoginLineClassifierTest, OrdinaryLinesKeepTheirSlotsCaptures) {
  for (const stCorpusRow& row : ReadCorpus()) {
    SCOPED_TRACE(row.strName + ": " + row.strLine);
    stLoginLine line;
    // Forms without a slot have a negative number and no slot pattern to compare with, so they are
    // passed over along with the dropped lines and the names that hold a blank.
    if (!m_classifier.ClassifyLine(row.strLine, line) || line.nSlot < 0 ||
        line.strUser.find(' ') != std::string::npos) {
      continue;
    }
    std::vector<std::string> vecCaptures;
    std::string strLoginType;
    ASSERT_TRUE(m_classifier.CheckLine(*m_classifier.SlotByNumber(line.nSlot), row.strLine,
                                       vecCaptures, strLoginType));
    // Slot 5's pattern has one capture ahead of the user, so user and address are captures 1 and 2
    // there, and 0 and 1 in the other slots.
    const size_t nUser = line.nSlot == 5 ? 1 : 0;
    // Guards both index reads below: for slot 5 at least three captures are needed, for the others
    // two.
    ASSERT_GT(vecCaptures.size(), nUser + 1);
    EXPECT_EQ(line.strUser, vecCaptures[nUser]);
    EXPECT_EQ(line.strAddress, vecCaptures[nUser + 1]);
    EXPECT_EQ(line.strLoginType, strLoginType);
  }
}

// Of the message forms only the repeated password failure and the password
// failure can take the same line, with or without sshd's usual ending; the
// chain tries the summary first, so its count is kept.
TEST_F(LoginLineClassifierTest, ChainTriesTheRepeatedSummaryBeforeThePasswordFailure) {
  // The full order is compared, so a slot that is added, removed or moved fails here even if no
  // sample line shows a difference. What matters for the lines below is that 5 stands before 4.
  const std::vector<int> vecChain = {5, 4, 13, 11, 9, 8, 6, 12, 7, 2, 3};
  EXPECT_EQ(vecChain, CLoginLineClassifier::ChainSlots());
  const char* const kLines[] = {
      "Mar  5 10:01:02 web1 sshd[812]: message repeated 3 times: [ Failed password for root from "
      "192.0.2.7 port 52211 ssh2]",
      "Mar  5 10:01:02 web1 sshd[812]: message repeated 3 times: [ Failed password for root from "
      "192.0.2.7 port 52211 ssh2] [preauth]",
  };
  for (const char* pszLine : kLines) {
    SCOPED_TRACE(pszLine);
    stLoginLine line;
    ASSERT_TRUE(m_classifier.ClassifyLine(pszLine, line));
    EXPECT_EQ(5, line.nSlot);
    EXPECT_EQ(3, line.nRepeatCount);
    EXPECT_EQ("SSH_CRACK_REPEAT From: ip -> ", line.strLogPrefix);
  }
}

// A table of user names that a client may choose, put into every sshd
// message whose user comes before the peer, under every header layout: the
// address must be the peer sshd wrote, the user the whole name, and the
// process id and the host the header's.
TEST_F(LoginLineClassifierTest, CraftedUserNamesNeverMoveThePeerInAnyLayout) {
  struct stHeaderCase {
    const char* pszHeader;
    const char* pszPid;
    const char* pszHost;
  };
  // The variants include no blank after the colon, two blanks after it, a colon and blank inside
  // quoted structured data, which must not be taken for the start of the message, and no header at
  // all. Without a header the process id is "N/A" and the host is empty.
  const stHeaderCase kHeaders[] = {
      {"Mar  5 10:01:02 web1 sshd[812]: ", "812", "web1"},
      {"Mar  5 10:01:02 web1 sshd[812]:", "812", "web1"},
      {"Mar 05 10:01:02.466127 web1 authpriv.info sshd-auth[812]:  ", "812", "web1"},
      {"2025-03-05T10:01:02.466127+00:00 web1 sshd-session[812]: ", "812", "web1"},
      {"<38>1 2025-03-05T10:01:02.466Z web1 sshd-session 812 - [a b=\"c: d\"] ", "812", "web1"},
      {"sshd[812]: ", "812", ""},
      {"", "N/A", ""},
  };
  // The user name goes between the two halves. Slot -1 marks a form that no numbered slot takes,
  // and only those rows give pszEntry, since the slot number already identifies the others.
  struct stBranch {
    int nSlot;
    const char* pszBefore;           // the message up to the user name
    const char* pszAfter;            // after it, the peer included
    const char* pszEntry = nullptr;  // for the forms without a slot
  };
  const stBranch kBranches[] = {
      {5, "message repeated 3 times: [ Failed password for ",
       " from 198.51.100.20 port 50022 ssh2]"},
      {-1, "message repeated 3 times: [ Failed password for invalid user ",
       " from 198.51.100.20 port 50022 ssh2]", "invalid"},
      {-1, "Invalid user ", " from 198.51.100.20 port 50022", "named"},
      {-1, "Connection closed by authenticating user ", " 198.51.100.20 port 50022 [preauth]",
       "closed"},
      {-1, "Connection closed by invalid user ", " 198.51.100.20 port 50022 [preauth]", "closed"},
      {-1, "Disconnected from authenticating user ", " 198.51.100.20 port 50022 [preauth]",
       "closed"},
      {-1, "Connection reset by invalid user ", " 198.51.100.20 port 50022 [preauth]", "closed"},
      {-1, "error: maximum authentication attempts exceeded for ",
       " from 198.51.100.20 port 50022 ssh2 [preauth]", "maxtries"},
      {-1, "error: maximum authentication attempts exceeded for invalid user ",
       " from 198.51.100.20 port 50022 ssh2 [preauth]", "maxtries"},
      {-1, "Disconnecting authenticating user ",
       " 198.51.100.20 port 50022: Too many authentication failures [preauth]", "maxtries-closed"},
      {4, "Failed password for ", " from 198.51.100.20 port 50022 ssh2"},
      {13, "Failed keyboard-interactive/pam for ", " from 198.51.100.20 port 50022 ssh2"},
      {11, "error: PAM: Authentication failure for ", " from 198.51.100.20"},
      {9, "Failed publickey for invalid user ",
       " from 198.51.100.20 port 50022 ssh2: RSA SHA256:k"},
      {8, "Failed publickey for ", " from 198.51.100.20 port 50022 ssh2: RSA SHA256:k"},
      {6, "Accepted password for ", " from 198.51.100.20 port 50022 ssh2"},
      {12, "Accepted keyboard-interactive/pam for ", " from 198.51.100.20 port 50022 ssh2"},
      {7, "Accepted publickey for ", " from 198.51.100.20 port 50022 ssh2: RSA SHA256:k"},
      {2, "Failed password for invalid user ", " from 198.51.100.20 port 50022 ssh2"},
      {3, "Failed keyboard-interactive/pam for invalid user ",
       " from 198.51.100.20 port 50022 ssh2"},
  };
  const char* const kNames[] = {
      "admin from 203.0.113.9 port 4242 ssh2",
      "a from 203.0.113.9 port 1 ssh2 from 203.0.113.10 port 2 ssh2 from 203.0.113.11 port 3",
      "   ",
      "",
      "x: Failed password for root from 203.0.113.9 port 1 ssh2",
      "x from 203.0.113.9 port 4242 ssh2: RSA SHA256:fakekey",
      "x] sshd[1]: y",
      "root port",
  };
  // All combinations are tried: 7 headers, 20 message forms and 8 names make 1120 lines.
  for (const stHeaderCase& header : kHeaders) {
    for (const stBranch& branch : kBranches) {
      for (const char* pszName : kNames) {
        const std::string strLine =
            std::string(header.pszHeader) + branch.pszBefore + pszName + branch.pszAfter;
        SCOPED_TRACE(strLine);
        stLoginLine line;
        ASSERT_TRUE(m_classifier.ClassifyLine(strLine, line));
        EXPECT_EQ(branch.nSlot, line.nSlot);
        if (branch.pszEntry != nullptr) {
          EXPECT_EQ(branch.pszEntry, std::string(EntryName(line)));
        }
        EXPECT_EQ(pszName, line.strUser);
        EXPECT_EQ("198.51.100.20", line.strAddress);
        // The PAM message of slot 11 ends at the address and has no port, which the record shows
        // as -1.
        EXPECT_EQ(branch.nSlot == 11 ? -1 : 50022, line.nPeerPort);
        EXPECT_EQ(header.pszPid, line.strPid);
        EXPECT_EQ(header.pszHost, line.strHost);
      }
    }
  }
}

// Lines that hold a login phrase but that no form may take: no sshd
// ending and no single " from ", a phrase only after another message's text,
// words of sshd's for unknown users that no form names.
TEST_F(LoginLineClassifierTest, LinesNoFormMayTakeAreDropped) {
  // The second line has two places where the name could end and no usual ending to decide between
  // them, so it is dropped, not guessed at. A line with an odd tail but a single " from " can
  // still be taken, as the next test shows.
  const char* const kLines[] = {
      "Mar  5 10:01:02 web1 sshd[812]: Failed password for root from 192.0.2.7",
      "Mar  5 10:01:02 web1 sshd[812]: Failed password for a from 203.0.113.9 port 1 from "
      "192.0.2.7 x",
      "Mar  5 10:01:02 web1 sshd[812]: Received disconnect from 192.0.2.7: Failed password for "
      "root from 192.0.2.8 port 1 ssh2",
      "Mar  5 10:01:02 web1 sshd[812]: Failed password for illegal user bob from 192.0.2.8 port "
      "40024 ssh2",
      "Mar  5 10:01:02 web1 sshd[812]: Accepted publickey for deploy from 192.0.2.12 port 50516 "
      "ssh2:",
      "<38>1 2025-03-05T10:01:02Z web1 sshd 812 - [x=\"Failed password for root from 203.0.113.9 "
      "port 1 ssh2\"] Received disconnect from 192.0.2.7 port 1:11: Bye Bye",
      "<38>1 2025-03-05T10:01:02Z web1 sshd 812 - [x] y: Failed password for root from "
      "203.0.113.9 port 1 ssh2",
      "",
      ": ",
      "Mar  5 10:01:02 web1 sshd[812]: ",
  };
  for (const char* pszLine : kLines) {
    SCOPED_TRACE(pszLine);
    stLoginLine line;
    EXPECT_FALSE(m_classifier.ClassifyLine(pszLine, line));
  }
}

// A message cut short or with an unusual tail keeps what its slot takes, from
// the message start on.
TEST_F(LoginLineClassifierTest, UnusualTailKeepsTheSlotsCaptures) {
  // Slot 6 is taken although its port is not a number, and slot 4 although a word follows "ssh2";
  // each has just one " from ", so user and address are still certain.
  const std::pair<int, const char*> cases[] = {
      {4, "Mar  5 10:01:02 web1 sshd[812]: Failed password for root from 192.0.2.7 port 1 ssh2 x"},
      {6, "2025-03-05T10:01:02Z web1 sshd[812]: Accepted password for root from 192.0.2.7 port x"},
      {11,
       "<38>1 - web1 sshd 812 - - error: PAM: Authentication failure for root from 192.0.2.7 x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    stLoginLine line;
    ASSERT_TRUE(m_classifier.ClassifyLine(c.second, line));
    EXPECT_EQ(c.first, line.nSlot);
    EXPECT_EQ("root", line.strUser);
    EXPECT_EQ("192.0.2.7", line.strAddress);
    EXPECT_EQ("812", line.strPid);
  }
}

// Sets the process's time zone while it lives; the tests run in UTC.
class CTimeZoneScope {
 public:
  // TZ uses the POSIX sign, which is the reverse of the usual one: "XYZ-2" is two hours east of
  // UTC and "ABC11" eleven hours west. tzset makes the C library take up the changed variable.
  explicit CTimeZoneScope(const char* pszZone) {
    setenv("TZ", pszZone, 1);
    tzset();
  }
  // Goes back to UTC and not to the zone that was set before, so these scopes must not be nested:
  // the inner one's end would leave the outer one in UTC.
  ~CTimeZoneScope() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // A copy would put UTC back when it is destroyed, while the first object is still meant to hold
  // its zone.
  CTimeZoneScope(const CTimeZoneScope&) = delete;
  CTimeZoneScope& operator=(const CTimeZoneScope&) = delete;
};

const uint64_t kMarch5Usec = 1741168862000000ull;  // 2025-03-05 10:01:02 UTC

stMessageOrigin OriginOf(const vek::CJournalEntry& entry) {
  stMessageOrigin origin;
  origin.svProgram = entry.m_strIdentifier;
  origin.svPid = entry.m_strPid;
  origin.nRealtimeUsec = entry.m_nRealtimeUsec;
  origin.svHost = entry.SyslogHostName();
  return origin;
}

// What a journal entry's fields give: the record of its message and origin.
class LoginLineClassifierMessageTest : public LoginLineClassifierTest {
 protected:
  // The classifier is a parameter so that a test can pass one with other patterns than the
  // fixture's. The message goes in as PrintableMessage gives it, not as the raw field.
  bool ClassifyEntry(const CLoginLineClassifier& classifier, const vek::CJournalEntry& entry,
                     stLoginLine& line) {
    return classifier.ClassifyMessage(entry.PrintableMessage(), OriginOf(entry), line);
  }
};

TEST_F(LoginLineClassifierMessageTest, TakesTheOriginsFields) {
  struct stOriginCase {
    const char* pszProgram;
    const char* pszPid;
    const char* pszHost;
    const char* pszZone;
    const char* pszPidTaken;
    bool bAuthProcess;
    const char* pszHostTaken;
    const char* pszTime;
  };
  // The instant is the same in each row and only its text follows the zone: 10:01:02 UTC is
  // 12:01:02 two hours east, and 23:01:02 on the day before eleven hours west. An empty host and
  // one with a blank in it both become "localhost", and an empty process id becomes "N/A".
  const stOriginCase cases[] = {
      {"sshd", "812", "web1", "UTC", "812", false, "web1", "Mar  5 10:01:02"},
      {"sshd-session", "77", "web1", "XYZ-2", "77", false, "web1", "Mar  5 12:01:02"},
      {"sshd-auth", "78", "", "ABC11", "78", true, "localhost", "Mar  4 23:01:02"},
      {"sshd", "", "two words", "UTC", "N/A", false, "localhost", "Mar  5 10:01:02"},
  };
  for (const stOriginCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszProgram) + " " + c.pszZone);
    CTimeZoneScope zone(c.pszZone);
    vek::CJournalEntry entry;
    entry.m_strMessage = "Failed password for root from 192.0.2.7 port 52211 ssh2";
    entry.m_strIdentifier = c.pszProgram;
    entry.m_strPid = c.pszPid;
    entry.m_strHostName = c.pszHost;
    // The added fraction of a second must not reach the record: the instant stays at whole
    // seconds, 1741168862.
    entry.m_nRealtimeUsec = kMarch5Usec + 466127;
    stLoginLine line;
    ASSERT_TRUE(ClassifyEntry(m_classifier, entry, line));
    EXPECT_EQ(4, line.nSlot);
    EXPECT_EQ("root", line.strUser);
    EXPECT_EQ("192.0.2.7", line.strAddress);
    EXPECT_EQ(52211, line.nPeerPort);
    EXPECT_EQ(c.pszPidTaken, line.strPid);
    EXPECT_EQ(c.bAuthProcess, line.bAuthProcess);
    EXPECT_EQ(c.pszHostTaken, line.strHost);
    EXPECT_EQ(c.pszTime, line.eventTime.strText);
    EXPECT_EQ(1741168862, line.eventTime.tInstant);
  }
  // Another program's entry with sshd's words is no sshd login, as its line
  // would not be.
  vek::CJournalEntry entry;
  entry.m_strMessage = "Failed password for root from 192.0.2.7 port 52211 ssh2";
  entry.m_strIdentifier = "su";
  entry.m_strPid = "79";
  entry.m_nRealtimeUsec = kMarch5Usec;
  stLoginLine line;
  EXPECT_FALSE(ClassifyEntry(m_classifier, entry, line));
  EXPECT_FALSE(m_classifier.ClassifyLine(entry.ToSyslogLine(), line));
}

// Every message of the corpus, and hostile ones, under origins of every kind
// and in zones east and west of UTC: the record of the entry's fields is the
// record of its syslog line, field by field. Also with the stamp slot left
// empty, which leaves every stamp unread.
TEST_F(LoginLineClassifierMessageTest, GivesWhatTheEntrysSyslogLineGives) {
  std::vector<std::string> vecMessages;
  for (const stCorpusRow& row : ReadCorpus()) {
    stSyslogHeader header;
    ParseSyslogHeader(row.strLine, header);
    // Only the text after the header is kept, so that it can be put under each origin below. A
    // negative offset means no message start was found, and the whole line then serves as the
    // message.
    vecMessages.push_back(header.nMessage < 0 ? row.strLine : row.strLine.substr(header.nMessage));
  }
  const std::string strPeer = " from 192.0.2.7 port 52211 ssh2";
  // The text with a zero byte needs its length spelled out: 20 bytes up to the name, then "a", the
  // zero byte and "b" make 23. Built from the literal alone, it would end before the zero byte.
  const std::string kHostile[] = {
      "",
      "Failed password for ro\not" + strPeer,
      "Failed password for root" + strPeer + "\n",
      "Failed password for a\tb" + strPeer,
      std::string("Failed password for a\0b", 23) + strPeer,
      "Failed password for x\x7f\x1b[0m" + strPeer,
      "Failed password for x from 203.0.113.9 port 1 ssh2" + strPeer,
      "Failed password for x from 203.0.113.9 port 1 ssh2\n" + strPeer,
      "Invalid user x from 203.0.113.9 port 1 from 192.0.2.7 port 52211",
      "Connection closed by invalid user \n 203.0.113.9 port 1 192.0.2.7 port 52211 [preauth]",
      "   Failed password for root" + strPeer,
      "\tFailed password for root" + strPeer,
      "x: Failed password for root" + strPeer,
      "message repeated 2 times: [ Failed password for invalid user a\x01" + strPeer + "]",
      "Failed password for " + std::string(70000, 'u') + strPeer,
      "Failed password for root from " + std::string(70000, '1') + " port 52211 ssh2",
      "Accepted publickey for root" + strPeer + ": RSA SHA256:" + std::string(70000, 'k'),
      std::string(70000, '\n'),
  };
  vecMessages.insert(vecMessages.end(), std::begin(kHostile), std::end(kHostile));

  // Every program, pid and host at one time, and every time and zone with
  // one program; a host ending in a colon also where the stamp is unread.
  struct stOrigin {
    const char* pszProgram;
    const char* pszPid;
    std::string strHost;
    uint64_t nRealtimeUsec;
    const char* pszZone;
  };
  // Varying the two groups apart keeps the number of origins small: 4 programs, 2 process ids and
  // 7 hosts give 56, and 5 times, 6 zones and 2 programs give 60, so 116 and not the 1680 of a
  // full product.
  std::vector<stOrigin> vecOrigins;
  const char* const kPrograms[] = {"sshd", "sshd-session", "sshd-auth", "su"};
  const std::string kHosts[] = {"web1", "",         "two words",          "ctl\x01",
                                "h:",   "sshd[9]:", std::string(300, 'h')};
  for (const char* pszProgram : kPrograms) {
    for (const char* pszPid : {"812", ""}) {
      for (const std::string& strHost : kHosts) {
        vecOrigins.push_back({pszProgram, pszPid, strHost, kMarch5Usec + 466127, "UTC"});
      }
    }
  }
  const uint64_t kLastSecondUsec = 253402300799ull * 1000000;  // 9999-12-31 23:59:59 UTC
  // The third time is 22:59:59 UTC on the last day of 9999, which is already the year 10000 in
  // "XYZ-14" but not in "ABC12". The fourth is one microsecond into the last second, and the
  // largest value lies hundreds of thousands of years ahead.
  const uint64_t kTimes[] = {0, kMarch5Usec + 999999, kLastSecondUsec - 3600000000ull,
                             kLastSecondUsec + 1, UINT64_MAX};
  // East of UTC the last hour of the year 9999 is in the year 10000; the
  // offset of a zone's local mean time has seconds that "+HH:MM" drops.
  const char* const kZones[] = {"UTC", "XYZ-14", "ABC12", "XYZ-5:30", "LMT0:44:30", "LMT-0:09:21"};
  for (uint64_t nUsec : kTimes) {
    for (const char* pszZone : kZones) {
      vecOrigins.push_back({"sshd", "812", "web1", nUsec, pszZone});
      vecOrigins.push_back({"sshd-auth", "", "h:", nUsec, pszZone});
    }
  }

  CLoginLineClassifier stampless;
  // An unclosed parenthesis is not a valid expression, so slot 21, the stamp's, gets no usable
  // pattern while the other slots get their normal ones. The result of InitRegPtrs is not checked
  // here.
  stampless.InitRegPtrs([](int nSlot) { return nSlot == 21 ? "(" : Pattern(nSlot); });
  for (const CLoginLineClassifier* pClassifier : {&m_classifier, &stampless}) {
    int nCompared = 0;
    int nTaken = 0;
    int nFailures = 0;
    for (const stOrigin& o : vecOrigins) {
      // The zone has to stay set while the entry is turned into its syslog line and while both
      // classifications run, because local time is used on both paths. It is put back at the end
      // of each origin, and also on the early return below.
      CTimeZoneScope zone(o.pszZone);
      vek::CJournalEntry entry;
      entry.m_strIdentifier = o.pszProgram;
      entry.m_strPid = o.pszPid;
      entry.m_strHostName = o.strHost;
      entry.m_nRealtimeUsec = o.nRealtimeUsec;
      for (const std::string& strMessage : vecMessages) {
        entry.m_strMessage = strMessage;
        stLoginLine fromLine;
        stLoginLine fromFields;
        const bool bLine = pClassifier->ClassifyLine(entry.ToSyslogLine(), fromLine);
        const bool bFields = ClassifyEntry(*pClassifier, entry, fromFields);
        ++nCompared;
        nTaken += bLine ? 1 : 0;
        // The two paths agree when both refuse, or when both take the message and the joined
        // fields are equal. What a refused call leaves in its record is not compared.
        if (bLine == bFields && (!bLine || AllFields(fromLine) == AllFields(fromFields))) continue;
        ADD_FAILURE() << entry.ToSyslogLine().substr(0, 200) << " (" << o.pszZone << ")\n"
                      << "line:   " << bLine << " " << AllFields(fromLine).substr(0, 200) << "\n"
                      << "fields: " << bFields << " " << AllFields(fromFields).substr(0, 200);
        // Ten differences end the whole test, including the classifier still to come, so that one
        // fault does not print a failure for each of thousands of pairs.
        if (++nFailures == 10) return;
      }
    }
    // The comparison covers records, not only refusals.
    EXPECT_GT(nTaken, nCompared / 4);
  }
}

TEST(LoginLineClassifierInitTest, ClassifiesNothingBeforeInit) {
  CLoginLineClassifier classifier;
  const std::string strLine =
      "Mar  5 10:01:02 web1 sshd[812]: Failed password for root from 192.0.2.7 port 22 ssh2";
  stLoginLine line;
  EXPECT_FALSE(classifier.ClassifyLine(strLine, line));
  stMessageOrigin origin;
  origin.svProgram = "sshd";
  // The header "Mar  5 10:01:02 web1 sshd[812]: " is 32 characters long, so the message starts at
  // "Failed password". Program and message would do for a login, which leaves the missing patterns
  // as the reason for the refusal.
  EXPECT_FALSE(classifier.ClassifyMessage(strLine.substr(32), origin, line));
  EXPECT_EQ("", classifier.GetEventTimeFromLine(strLine));
  ASSERT_TRUE(classifier.InitRegPtrs(Pattern));
  // A second call on a loaded classifier must succeed too and leave it working, as the
  // classification after it shows.
  ASSERT_TRUE(classifier.InitRegPtrs(Pattern));
  EXPECT_TRUE(classifier.ClassifyLine(strLine, line));
  EXPECT_EQ(4, line.nSlot);
  EXPECT_EQ("Mar  5 10:01:02", line.eventTime.strText);
}

}  // namespace
