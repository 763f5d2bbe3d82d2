#include "EventCheck/JournalLoginLog.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/MsgTransmit.h"
#include "vek/ClockControl.h"
#include "vek/HostHarness.h"
#include "CrackProtocolSender.h"
#include "EventCheck/LoginAttemptPipeline.h"
#include "EventCheck/LoginSourceChoice.h"
#include "EventCheck/SysLoginLog.h"
#include "support/HostCapture.h"
#include "support/JournalWriter.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC
const uint64_t kStartUsec = 1741168862000000ull;
const char kMachineId[] = "3d1219c7c4c5404aaa1f6d2a48adfda4";
const char kJournalFile[] = "/var/log/journal/3d1219c7c4c5404aaa1f6d2a48adfda4/system.journal";
const char kTakeOver[] = "following the systemd journal: no process of this mount namespace";
const char kHandBack[] = "following the login log file /var/log/auth.log: /usr/sbin/rsyslogd";
const std::vector<vek::stFileWriter> kWithWriter = vek::CHostHarness::SyslogHostWriters();
const std::vector<vek::stFileWriter> kWithoutWriter;

std::string FailedFileLine(const std::string& strIp) {
  return "Mar  5 10:01:02 web1 sshd[4242]: Failed password for root from " + strIp +
         " port 50022 ssh2\n";
}

// The check engine's two sources over one pipeline and one choice, driven as
// the engine drives them: the file source first, then the journal source.
class CSourcePair {
 public:
  CSourcePair() : m_journal(m_pipeline), m_files(m_pipeline, &m_choice) {
    m_choice.SetJournal(&m_journal);
  }
  ~CSourcePair() { m_choice.SetJournal(nullptr); }
  void SetEnable(bool bEnable) {
    m_files.SetEnable(bEnable);
    m_journal.SetEnable(bEnable);
  }
  void ParseRecord() {
    m_files.ParseRecord();
    m_journal.ParseRecord();
  }
  void UnInit() {
    m_files.UnInit();
    m_journal.UnInit();
  }
  bool IsReadingJournal() { return m_choice.IsJournalFollowed(); }
  CJournalLoginLog& Journal() { return m_journal; }
  size_t GetFailedLoginCount() { return m_files.GetFailedLoginCount(); }

 private:
  CLoginAttemptPipeline m_pipeline;
  CJournalLoginLog m_journal;
  CLoginSourceChoice m_choice;
  CSysLoginLog m_files;
};

// The login-log sources on a host whose login logs, syslog daemon and
// journal each test sets up: which of the files and the journal they read,
// and what they make of the journal's entries.
class JournalLoginLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_JOURNAL_WRITER();
    CSingleton<CCrackProtocolSender>::NewInstance();
    CSingleton<CCrackProtocolSender>::GetInstance()->SetCheckTimeEnable(false);
    m_host.SetFileWriters(kWithoutWriter);
    m_pRoot.reset(new CTempRoot());
    m_pLog.reset(new CSourcePair());
  }

  void TearDown() override {
    if (m_pLog) m_pLog->UnInit();
    m_pLog.reset();
    m_pRoot.reset();
    if (CSingleton<CCrackProtocolSender>::GetInstance() != nullptr) {
      CSingleton<CCrackProtocolSender>::RemoveInstance();
    }
  }

  // A fresh host: a new root, source and reporting singleton.
  void Renew() {
    m_pLog->UnInit();
    m_pLog.reset();
    m_pRoot.reset();  // first: the old root's end restores the real one
    m_pRoot.reset(new CTempRoot());
    m_pLog.reset(new CSourcePair());
    CSingleton<CCrackProtocolSender>::RemoveInstance();
    CSingleton<CCrackProtocolSender>::NewInstance();
    CSingleton<CCrackProtocolSender>::GetInstance()->SetCheckTimeEnable(false);
    m_capture.Clear();
  }

  // An sshd entry at second `nSecond` after the start.
  static CJournalWriter::stEntry Entry(const std::string& strMessage, int nSecond = 0,
                                       const std::string& strPid = "4242") {
    CJournalWriter::stEntry entry;
    entry.nRealtimeUsec = kStartUsec + nSecond * 1000000ull;
    entry.nMonotonicUsec = 5000000ull + nSecond * 1000000ull + s_nMonotonicStep++;
    entry.strMachineId = kMachineId;
    entry.strComm = "sshd";
    entry.strUid = "0";
    entry.strPid = strPid;
    entry.strMessage = strMessage;
    return entry;
  }
  static CJournalWriter::stEntry Failed(const std::string& strIp, int nSecond = 0) {
    return Entry("Failed password for root from " + strIp + " port 50022 ssh2", nSecond);
  }

  void Journal(const std::vector<CJournalWriter::stEntry>& vecEntries) {
    std::string strError;
    ASSERT_TRUE(CJournalWriter::Append(m_pRoot->RealPath(kJournalFile), vecEntries, strError))
        << strError;
  }
  // A journal with one old entry, under both of journald's directories.
  void MakeJournal() {
    m_pRoot->MakeDir("/run/log/journal");
    Journal({Failed("198.51.100.99")});
  }

  std::vector<unsigned long> ConfigErrorCodes() const {
    std::vector<unsigned long> vecCodes;
    for (const CHostCapture::stNotice& notice : m_capture.Notices()) {
      if (notice.strName == "sys_login_config_error") vecCodes.push_back(notice.nCode);
    }
    return vecCodes;
  }
  size_t WarningsFor(const std::string& strIp) const {
    size_t nCount = 0;
    for (const std::string& strBody : m_capture.Bodies("T_MSG_WARN")) {
      if (strBody.find("\"warn_ip\":\"" + strIp + "\"") != std::string::npos) ++nCount;
    }
    return nCount;
  }
  size_t LevelTwoLines(const std::string& strPart) const {
    size_t nCount = 0;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      if (line.nLevel == 2 && line.strText.find(strPart) != std::string::npos) ++nCount;
    }
    return nCount;
  }

  static uint64_t s_nMonotonicStep;
  vek::CHostHarness m_host;  // who writes the login logs
  CHostCapture m_capture;
  CManualClockScope m_clock{kStart};
  std::unique_ptr<CTempRoot> m_pRoot;
  std::unique_ptr<CSourcePair> m_pLog;
};

uint64_t JournalLoginLogTest::s_nMonotonicStep = 0;

// The files when a process writes one; else the journal; else the files
// that can be read; the notice only when nothing can be.
TEST_F(JournalLoginLogTest, ReadsTheJournalOnlyWhereNoProcessWritesALoginLog) {
  struct stCase {
    const char* pszName;
    bool bFile;
    bool bWriter;
    bool bJournal;
    bool bReadsJournal;
    std::vector<unsigned long> vecCodes;
  };
  const stCase cases[] = {
      {"file, writer, journal", true, true, true, false, {}},
      {"file, writer", true, true, false, false, {}},
      {"file, journal", true, false, true, true, {}},
      {"writer of no file, journal", false, true, true, true, {}},
      {"journal", false, false, true, true, {}},
      {"file nobody writes", true, false, false, false, {}},
      {"writer of no file", false, true, false, false, {1}},
      {"nothing", false, false, false, false, {1}},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    Renew();
    m_host.SetFileWriters(c.bWriter ? kWithWriter : kWithoutWriter);
    m_pRoot->MakeDir("/var/log");
    if (c.bFile) m_pRoot->WriteFile("/var/log/auth.log", "");
    if (c.bJournal) MakeJournal();
    m_pLog->SetEnable(true);
    EXPECT_EQ(c.vecCodes, ConfigErrorCodes());
    EXPECT_EQ(c.bReadsJournal, m_pLog->IsReadingJournal());
    EXPECT_EQ(c.bReadsJournal ? 1u : 0u, LevelTwoLines(kTakeOver));

    // One failure in each; only the way chosen is read, from where it
    // ended at enabling.
    m_pRoot->AppendFile("/var/log/auth.log", FailedFileLine("192.0.2.1"));
    if (c.bJournal) Journal({Failed("192.0.2.2")});
    m_pLog->ParseRecord();
    EXPECT_EQ(c.bReadsJournal ? 0u : 1u, WarningsFor("192.0.2.1"));
    EXPECT_EQ(c.bReadsJournal ? 1u : 0u, WarningsFor("192.0.2.2"));
    EXPECT_EQ(0u, WarningsFor("198.51.100.99"));
  }
}

// Only the fields the journal sets from the process that logged say who
// wrote an entry: SYSLOG_IDENTIFIER is any client's to choose.
TEST_F(JournalLoginLogTest, CountsOnlyEntriesTheTrustedFieldsSayTheSshdWrote) {
  struct stCase {
    const char* pszName;
    const char* pszComm;
    const char* pszUid;
    const char* pszUnit;
    bool bCounted;
  };
  const stCase cases[] = {
      {"sshd as root", "sshd", "0", "", true},
      {"sshd-session as root", "sshd-session", "0", "ssh.service", true},
      {"sshd-auth of the service, unprivileged", "sshd-auth", "101", "ssh.service", true},
      {"a connection of the socket's service", "sshd", "101",
       "ssh@7-192.0.2.1:22-192.0.2.7:50022.service", true},
      {"sshd.service elsewhere", "sshd-session", "74", "sshd.service", true},
      {"gone before journald read its name, root", "", "0", "", true},
      {"logger of a local user", "logger", "65534", "", false},
      {"logger as root", "logger", "0", "", false},
      {"a user's program called sshd", "sshd", "1000", "user@1000.service", false},
      {"a user's sshd in another unit", "sshd", "1000", "sshd-user.scope", false},
      {"gone, not root", "", "65534", "", false},
      {"no user id", "sshd", "", "", false},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    vek::CJournalEntry entry;
    entry.m_strIdentifier = "sshd";
    entry.m_strComm = c.pszComm;
    entry.m_strUid = c.pszUid;
    entry.m_strSystemdUnit = c.pszUnit;
    EXPECT_EQ(c.bCounted, CJournalLoginLog::IsWrittenBySshd(entry));
  }

  // Through the source: a forged entry among sshd's own counts nothing and
  // is said at level 2, then as the forgeries grow.
  m_pRoot->MakeDir("/var/log");
  MakeJournal();
  m_pLog->SetEnable(true);
  ASSERT_TRUE(m_pLog->IsReadingJournal());
  std::vector<CJournalWriter::stEntry> vecEntries;
  for (int i = 0; i < 10; ++i) {
    vecEntries.push_back(Failed("203.0.113.66", i));
    vecEntries.back().strComm = "logger";
    vecEntries.back().strUid = "65534";
    vecEntries.back().strTransport = "journal";
  }
  vecEntries.push_back(Failed("192.0.2.2", 11));
  Journal(vecEntries);
  m_pLog->ParseRecord();
  EXPECT_EQ(0u, WarningsFor("203.0.113.66"));
  EXPECT_EQ(1u, WarningsFor("192.0.2.2"));
  EXPECT_EQ(1u, LevelTwoLines("journal entries naming sshd not written by it, not counted: 1 "
                              "(the latest from _COMM=logger _UID=65534 _SYSTEMD_UNIT=-)"));
  EXPECT_EQ(1u, LevelTwoLines("not counted: 10 "));
}

// An entry of sshd that no form takes reaches the host's feed of missed
// messages, while one looks; a forged entry and a recognised one never do.
TEST_F(JournalLoginLogTest, UnrecognisedEntriesOfSshdAreMissedForgedOnesAreNot) {
  std::vector<std::string> vecMissed;
  m_host.SetMissedLineObserver(
      [&vecMissed](const std::string& strMessage) { vecMissed.push_back(strMessage); });
  m_pRoot->MakeDir("/var/log");
  MakeJournal();
  m_pLog->SetEnable(true);
  ASSERT_TRUE(m_pLog->IsReadingJournal());
  CJournalWriter::stEntry forged = Entry("Frobnicated key for root from 203.0.113.66", 1);
  forged.strComm = "logger";
  forged.strUid = "65534";
  Journal({Failed("192.0.2.2", 1), Entry("Frobnicated key for root from 192.0.2.3", 2), forged});
  m_pLog->ParseRecord();
  EXPECT_EQ(std::vector<std::string>{"Frobnicated key for root from 192.0.2.3"}, vecMissed);
  EXPECT_EQ(1u, WarningsFor("192.0.2.2"));
  m_host.SetMissedLineObserver(nullptr);
}

TEST_F(JournalLoginLogTest, TwelveMinuteCheckRaisesCodeTwoOnlyWhenNeitherCanBeRead) {
  for (bool bJournal : {false, true}) {
    SCOPED_TRACE(bJournal);
    Renew();
    if (bJournal) MakeJournal();
    for (int i = 0; i < 7200; ++i) m_pLog->ParseRecord();  // never enabled
    EXPECT_EQ(bJournal ? std::vector<unsigned long>{} : std::vector<unsigned long>{2},
              ConfigErrorCodes());
    EXPECT_FALSE(m_pLog->IsReadingJournal());
  }
}

// What the source sends for the journal's entries is what it sends for the
// same entries written to a login log by a syslog daemon with RFC 3339
// stamps.
TEST_F(JournalLoginLogTest, EntriesAreCountedAndReportedLikeTheSameLinesOfALoginLog) {
  std::vector<CJournalWriter::stEntry> vecEntries;
  vecEntries.reserve(10);
  for (int i = 0; i < 6; ++i) vecEntries.push_back(Failed("192.0.2.7", i));
  vecEntries.push_back(
      Entry("Failed password for invalid user oracle from 192.0.2.8 port 40022 ssh2", 7, "811"));
  vecEntries.push_back(Entry("Connection closed by 192.0.2.7 port 50023 [preauth]", 8));
  vecEntries.push_back(
      Entry("Accepted password for root from 192.0.2.7 port 50024 ssh2", 9, "4250"));
  vecEntries.back().strIdentifier = "sshd-session";
  vecEntries.back().strComm = "sshd-session";
  // A message within the bound of a field whose line is not: the line is cut
  // before its peer, and so is the entry.
  const std::string strHead = "Failed password for ";
  const std::string strTail = " from 192.0.2.9 port 50025 ssh2";
  vecEntries.push_back(
      Entry(strHead + std::string(65500 - strHead.size() - strTail.size(), 'u') + strTail, 10));

  auto run = [this](bool bJournal, const std::vector<CJournalWriter::stEntry>& vecWrite) {
    Renew();
    m_pRoot->MakeDir("/var/log");
    m_pRoot->WriteFile("/var/log/auth.log", "");
    if (bJournal) {
      MakeJournal();
    } else {
      m_host.SetFileWriters(kWithWriter);
    }
    m_pLog->SetEnable(true);
    EXPECT_EQ(bJournal, m_pLog->IsReadingJournal());
    if (bJournal) {
      Journal(vecWrite);
    } else {
      std::string strText;
      for (const CJournalWriter::stEntry& entry : vecWrite) {
        vek::CJournalEntry line;
        line.m_nRealtimeUsec = entry.nRealtimeUsec;
        line.m_strHostName = entry.strHostName;
        line.m_strIdentifier = entry.strIdentifier;
        line.m_strPid = entry.strPid;
        line.m_strMessage = entry.strMessage;
        strText += line.ToSyslogLine() + "\n";
      }
      m_pRoot->AppendFile("/var/log/auth.log", strText);
    }
    m_pLog->ParseRecord();
    CSingleton<CCrackProtocolSender>::GetInstance()->OnReportTimer();
    std::vector<std::string> vecSent;
    for (const CHostCapture::stMessage& message : m_capture.Messages()) {
      vecSent.push_back(message.strType + " " + message.strBody);
    }
    return vecSent;
  };
  std::vector<std::string> vecFromJournal = run(true, vecEntries);
  std::vector<std::string> vecFromFile = run(false, vecEntries);
  EXPECT_EQ(vecFromFile, vecFromJournal);
  size_t nCracks = 0;
  for (const std::string& strSent : vecFromJournal) {
    if (strSent.find("\"warn_type\":\"SSHCRACK\"") != std::string::npos) ++nCracks;
  }
  EXPECT_EQ(2u, nCracks);  // at the counts 1 and 6
  EXPECT_EQ(1u, WarningsFor("192.0.2.8"));
  EXPECT_EQ(0u, WarningsFor("192.0.2.9"));
}

// A backlog in the journal is worked off as a file's is: beyond the usual
// fifty entries, up to the line budget of a tick, and within the time budget.
TEST_F(JournalLoginLogTest, BacklogIsTakenWithinTheBudgetOfATick) {
  MakeJournal();
  m_pLog->SetEnable(true);
  std::vector<CJournalWriter::stEntry> vecEntries;
  vecEntries.reserve(120);
  for (int i = 0; i < 120; ++i) vecEntries.push_back(Failed("192.0.2." + std::to_string(i + 1)));
  Journal(vecEntries);
  m_pLog->ParseRecord();
  EXPECT_EQ(120u, m_capture.Bodies("T_MSG_WARN").size());

  // Every message takes the tick clock 30 ms further: each tick stops after
  // its first fifty entries.
  std::atomic<long> nWarnings{0};
  GetMsgTransmitInstance()->SetSink([&nWarnings](const std::string& strType, const std::string&) {
    if (strType == "T_MSG_WARN") ++nWarnings;
    vek::CClockControl::Advance(30);
  });
  vecEntries.clear();
  for (int i = 0; i < 120; ++i) vecEntries.push_back(Failed("198.51.100." + std::to_string(i + 1)));
  Journal(vecEntries);
  std::vector<long> vecTaken;
  long nBefore = 0;
  for (int nTick = 0; nTick < 4; ++nTick) {
    m_pLog->ParseRecord();
    vecTaken.push_back(nWarnings.load() - nBefore);
    nBefore = nWarnings.load();
  }
  EXPECT_EQ((std::vector<long>{50, 50, 20, 0}), vecTaken);
}

TEST_F(JournalLoginLogTest, SkipsEntriesWrittenWhileDisabled) {
  MakeJournal();
  m_pLog->SetEnable(true);
  Journal({Failed("192.0.2.1")});
  m_pLog->ParseRecord();
  m_pLog->SetEnable(false);
  EXPECT_FALSE(m_pLog->IsReadingJournal());
  Journal({Failed("192.0.2.2")});
  m_pLog->ParseRecord();
  m_pLog->SetEnable(true);
  m_pLog->ParseRecord();
  Journal({Failed("192.0.2.3")});
  m_pLog->ParseRecord();
  EXPECT_EQ(1u, WarningsFor("192.0.2.1"));
  EXPECT_EQ(0u, WarningsFor("192.0.2.2"));
  EXPECT_EQ(1u, WarningsFor("192.0.2.3"));
  EXPECT_EQ(1u, LevelTwoLines(kTakeOver));  // the choice never changed
}

// A syslog daemon that starts takes the messages back at the next
// 12-minute check, and the journal takes over again when it is gone.
TEST_F(JournalLoginLogTest, HandsOverAtTheTwelveMinuteCheck) {
  m_pRoot->WriteFile("/var/log/auth.log", "");
  MakeJournal();
  m_pLog->SetEnable(true);
  ASSERT_TRUE(m_pLog->IsReadingJournal());
  m_host.SetFileWriters(kWithWriter);
  for (int i = 0; i < 7198; ++i) m_pLog->ParseRecord();
  m_pRoot->AppendFile("/var/log/auth.log", FailedFileLine("192.0.2.0"));
  m_pLog->ParseRecord();  // passed over: the journal is read
  m_pRoot->AppendFile("/var/log/auth.log", FailedFileLine("192.0.2.1"));
  Journal({Failed("192.0.2.2")});
  // The check comes first: from this tick on the files are read, from
  // where the last tick left them, and the journal is not.
  m_pLog->ParseRecord();
  EXPECT_FALSE(m_pLog->IsReadingJournal());
  EXPECT_EQ(1u, LevelTwoLines(kHandBack));
  EXPECT_EQ(0u, WarningsFor("192.0.2.0"));
  EXPECT_EQ(1u, WarningsFor("192.0.2.1"));
  EXPECT_EQ(0u, WarningsFor("192.0.2.2"));
  m_pRoot->AppendFile("/var/log/auth.log", FailedFileLine("192.0.2.3"));
  m_pLog->ParseRecord();
  EXPECT_EQ(1u, WarningsFor("192.0.2.3"));

  m_host.SetFileWriters(kWithoutWriter);
  for (int i = 0; i < 7200; ++i) m_pLog->ParseRecord();
  EXPECT_TRUE(m_pLog->IsReadingJournal());
  EXPECT_EQ(2u, LevelTwoLines(kTakeOver));
  Journal({Failed("192.0.2.4")});
  m_pLog->ParseRecord();
  EXPECT_EQ(1u, WarningsFor("192.0.2.4"));
  EXPECT_TRUE(ConfigErrorCodes().empty());
}

// What the journal source tells the engine after each tick: quiet with no
// descriptor while it does not follow the journal; quiet with the journal's
// descriptor once a tick read every entry there was and none came for 2 s;
// not quiet while entries are left.
TEST_F(JournalLoginLogTest, QuietOnlyWhileTheJournalIsReadToItsEnd) {
  CJournalLoginLog& source = m_pLog->Journal();
  std::vector<int> vecFds;
  long nQuietMs = 0;
  EXPECT_TRUE(source.GetQuietWait(vecFds, nQuietMs));
  EXPECT_TRUE(vecFds.empty());

  m_pRoot->MakeDir("/var/log");
  MakeJournal();
  m_pLog->SetEnable(true);
  ASSERT_TRUE(m_pLog->IsReadingJournal());
  m_pLog->ParseRecord();
  ASSERT_TRUE(source.GetQuietWait(vecFds, nQuietMs));
  ASSERT_EQ(1u, vecFds.size());
  EXPECT_GE(vecFds[0], 0);

  // Every message takes the tick clock 60 ms further: the time of a tick is
  // up after its usual step of 50 entries.
  size_t nWarnings = 0;
  GetMsgTransmitInstance()->SetSink([&nWarnings](const std::string& strType, const std::string&) {
    nWarnings += strType == "T_MSG_WARN";
    vek::CClockControl::Advance(60);
  });
  std::vector<CJournalWriter::stEntry> vecEntries;
  for (int i = 0; i < 80; ++i) vecEntries.push_back(Failed("10.1.0." + std::to_string(i + 1)));
  Journal(vecEntries);
  m_pLog->ParseRecord();
  vecFds.clear();
  EXPECT_FALSE(source.GetQuietWait(vecFds, nQuietMs));
  m_pLog->ParseRecord();
  EXPECT_EQ(80u, nWarnings);
  // journald tells of new entries late: for 2 s after the last entry was
  // read the ticks read on. Its 30 messages took 1.8 s.
  GetMsgTransmitInstance()->SetSink([](const std::string&, const std::string&) {});
  EXPECT_FALSE(source.GetQuietWait(vecFds, nQuietMs));
  m_clock.Advance(100);
  m_pLog->ParseRecord();
  EXPECT_FALSE(source.GetQuietWait(vecFds, nQuietMs));
  m_clock.Advance(100);
  m_pLog->ParseRecord();
  EXPECT_TRUE(source.GetQuietWait(vecFds, nQuietMs));
  EXPECT_TRUE(vecFds.empty() || vecFds.back() >= 0);
}

// A source given the cursor that an earlier one saved follows on after it:
// the entries written in between are read, once; a cursor the journal does
// not take is said, and the journal is followed from its end.
TEST_F(JournalLoginLogTest, FollowsOnAfterASavedCursor) {
  MakeJournal();
  m_pLog->SetEnable(true);
  Journal({Failed("192.0.2.1")});
  m_pLog->ParseRecord();
  std::string strCursor;
  ASSERT_TRUE(m_pLog->Journal().GetCursor(strCursor));
  for (const std::string& strSaved : {strCursor, std::string("not a cursor")}) {
    SCOPED_TRACE(strSaved);
    m_pLog->UnInit();
    m_pLog.reset(new CSourcePair());
    m_capture.Clear();
    Journal({Failed("192.0.2.2")});
    m_pLog->Journal().SetResumeCursor(strSaved);
    std::string strPending;
    EXPECT_TRUE(m_pLog->Journal().GetCursor(strPending));  // saved again until taken up
    EXPECT_EQ(strSaved, strPending);
    m_pLog->SetEnable(true);
    m_pLog->ParseRecord();
    const bool bTaken = strSaved == strCursor;
    EXPECT_EQ(bTaken ? 1u : 0u, WarningsFor("192.0.2.2"));
    EXPECT_EQ(0u, WarningsFor("192.0.2.1"));
    EXPECT_EQ(bTaken ? 0u : 1u,
              m_capture.CountLogs("the saved journal position is not a journal cursor"));
    ASSERT_TRUE(m_pLog->Journal().GetCursor(strCursor));
  }
}

// Switches delivered over and over from another thread while ticks read the
// journal: the journal is opened and closed under the journal source's lock.
TEST_F(JournalLoginLogTest, SwitchesWhileTheJournalIsReadAreSafe) {
  MakeJournal();
  m_pLog->SetEnable(true);
  std::atomic<bool> bDone{false};
  std::thread switches([&] {
    for (int i = 0; i < 100; ++i) m_pLog->SetEnable(i % 3 != 0);
    m_pLog->SetEnable(true);
    bDone = true;
  });
  int nRounds = 0;
  while (!bDone || nRounds < 20) {
    if (nRounds % 5 == 0) Journal({Failed("192.0.2.1", nRounds)});
    m_pLog->ParseRecord();
    ++nRounds;
  }
  switches.join();
  EXPECT_TRUE(m_pLog->IsReadingJournal());
  EXPECT_LE(m_pLog->GetFailedLoginCount(), 1u);
}

}  // namespace
