#include "vek/JournalReader.h"

#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostCapture.h"
#include "support/JournalWriter.h"
#include "support/TempRoot.h"

namespace {

const uint64_t kStartUsec = 1741168862000000ull;  // 2025-03-05 10:01:02 UTC
const char kMachineId[] = "3d1219c7c4c5404aaa1f6d2a48adfda4";
const char kJournalDir[] = "/var/log/journal/3d1219c7c4c5404aaa1f6d2a48adfda4";
const char kRemoteDir[] = "/var/log/journal/remote";

// Sets TZ while it lives.
class CZoneScope {
 public:
  explicit CZoneScope(const char* pszZone) {
    setenv("TZ", pszZone, 1);
    tzset();
  }
  ~CZoneScope() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST(JournalEntryLineTest, WritesTheLineOfARfc3339SyslogFile) {
  struct stCase {
    const char* pszZone;
    uint64_t nRealtimeUsec;
    const char* pszHost;
    const char* pszIdentifier;
    const char* pszPid;
    std::string strMessage;
    const char* pszLine;
  };
  const stCase cases[] = {
      {"UTC", kStartUsec + 123, "web1", "sshd", "4242", "Failed password for root",
       "2025-03-05T10:01:02.000123+00:00 web1 sshd[4242]: Failed password for root"},
      {"XYZ-5:30", kStartUsec, "web1", "sshd-session", "77", "Accepted",
       "2025-03-05T15:31:02.000000+05:30 web1 sshd-session[77]: Accepted"},
      {"ABC3:30", kStartUsec + 999999, "web1", "sshd-auth", "", "x",
       "2025-03-05T06:31:02.999999-03:30 web1 sshd-auth: x"},
      {"UTC", kStartUsec, "", "sshd", "1", "a\nb\tc\x7f",
       "2025-03-05T10:01:02.000000+00:00 localhost sshd[1]: a#012b#011c#177"},
      {"UTC", kStartUsec, "two words", "sshd", "1", std::string("nul\0end", 7),
       "2025-03-05T10:01:02.000000+00:00 localhost sshd[1]: nul#000end"},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszLine);
    CZoneScope zone(c.pszZone);
    vek::CJournalEntry entry;
    entry.m_nRealtimeUsec = c.nRealtimeUsec;
    entry.m_strHostName = c.pszHost;
    entry.m_strIdentifier = c.pszIdentifier;
    entry.m_strPid = c.pszPid;
    entry.m_strMessage = c.strMessage;
    EXPECT_EQ(c.pszLine, entry.ToSyslogLine());
  }
}

// Collector mode while it lives.
class CCollectorScope {
 public:
  CCollectorScope() { vek::CJournalReader::SetCollectorMode(true); }
  ~CCollectorScope() { vek::CJournalReader::SetCollectorMode(false); }
};

// The reader over journal files written into a private root.
class JournalReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_JOURNAL_WRITER();
    m_root.WriteFile("/etc/machine-id", std::string(kMachineId) + "\n");
  }

  // A failed-password entry of sshd at second `nSecond` after the start.
  static CJournalWriter::stEntry Failed(int nSecond) {
    CJournalWriter::stEntry entry;
    entry.nRealtimeUsec = kStartUsec + nSecond * 1000000ull;
    entry.nMonotonicUsec = 5000000ull + nSecond * 1000000ull;
    entry.strMachineId = kMachineId;
    entry.strComm = "sshd";
    entry.strPid = std::to_string(1000 + nSecond);
    entry.strMessage =
        "Failed password for root from 192.0.2.7 port " + std::to_string(40000 + nSecond) + " ssh2";
    return entry;
  }

  void Write(const std::string& strFile, const std::vector<CJournalWriter::stEntry>& vecEntries) {
    std::string strError;
    ASSERT_TRUE(CJournalWriter::Append(m_root.RealPath(strFile), vecEntries, strError)) << strError;
  }

  // The ports of the messages of the next batch: which entries came.
  std::vector<int> ReadPorts(vek::CJournalReader& reader, size_t nMax = 50) {
    std::vector<vek::CJournalEntry> vecEntries;
    EXPECT_TRUE(reader.ReadBatch(nMax, vecEntries));
    std::vector<int> vecPorts;
    for (const vek::CJournalEntry& entry : vecEntries) {
      size_t nPort = entry.m_strMessage.find(" port ");
      vecPorts.push_back(
          nPort == std::string::npos ? -1 : atoi(entry.m_strMessage.c_str() + nPort + 6) - 40000);
    }
    return vecPorts;
  }

  static std::vector<int> Range(int nFirst, int nLast) {
    std::vector<int> vecRange;
    for (int i = nFirst; i <= nLast; ++i) vecRange.push_back(i);
    return vecRange;
  }

  static std::vector<CJournalWriter::stEntry> FailedRange(int nFirst, int nLast) {
    std::vector<CJournalWriter::stEntry> vecEntries;
    for (int i = nFirst; i <= nLast; ++i) vecEntries.push_back(Failed(i));
    return vecEntries;
  }

  std::string SystemJournal() const { return std::string(kJournalDir) + "/system.journal"; }

  // The reader's position after reading everything there is now.
  static std::string PositionAtEnd(vek::CJournalReader& reader) {
    std::vector<vek::CJournalEntry> vecEntries;
    while (reader.ReadBatch(50, vecEntries) && !vecEntries.empty()) vecEntries.clear();
    std::string strCursor;
    EXPECT_TRUE(reader.GetPosition(strCursor));
    return strCursor;
  }

  CTempRoot m_root;
};

TEST_F(JournalReaderTest, YieldsSshdEntriesWithTheirFields) {
  std::vector<CJournalWriter::stEntry> vecEntries(8, Failed(0));
  vecEntries[0].strPid = "4242";  // _PID is taken before SYSLOG_PID
  vecEntries[0].strSyslogPid = "17";
  vecEntries[1].strIdentifier = "sshd-session";  // only SYSLOG_PID
  vecEntries[1].strPid.clear();
  vecEntries[1].strSyslogPid = "31";
  vecEntries[1].strComm.clear();
  vecEntries[2].strIdentifier.clear();  // only _COMM names it
  vecEntries[2].strComm = "sshd-auth";
  vecEntries[2].strPid = "55";
  vecEntries[3].strIdentifier = "cron";  // another program
  vecEntries[3].strComm = "cron";
  vecEntries[4].strIdentifier = "sshdx";
  vecEntries[4].strComm = "sshdx";
  vecEntries[5].strMachineId = "00000000000000000000000000000001";  // another machine
  vecEntries[6].strPid.clear();  // a pid that is no number is left out
  vecEntries[6].strSyslogPid = "12x";
  vecEntries[6].strHostName = "web2";
  vecEntries[7].strPid = "99";
  for (size_t i = 0; i < vecEntries.size(); ++i) {
    vecEntries[i].nRealtimeUsec += i;
    vecEntries[i].nMonotonicUsec += i;
  }
  Write(SystemJournal(), vecEntries);

  vek::CJournalReader reader;
  std::string strError;
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  std::vector<vek::CJournalEntry> vecRead;
  ASSERT_TRUE(reader.ReadBatch(50, vecRead));
  struct stWant {
    const char* pszIdentifier;
    const char* pszPid;
    const char* pszHost;
    uint64_t nRealtimeUsec;
  };
  const stWant want[] = {
      {"sshd", "4242", "web1", kStartUsec},        {"sshd-session", "31", "web1", kStartUsec + 1},
      {"sshd-auth", "55", "web1", kStartUsec + 2}, {"sshd", "", "web2", kStartUsec + 6},
      {"sshd", "99", "web1", kStartUsec + 7},
  };
  ASSERT_EQ(sizeof(want) / sizeof(want[0]), vecRead.size());
  for (size_t i = 0; i < vecRead.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].pszIdentifier, vecRead[i].m_strIdentifier);
    EXPECT_EQ(want[i].pszPid, vecRead[i].m_strPid);
    EXPECT_EQ(want[i].pszHost, vecRead[i].m_strHostName);
    EXPECT_EQ(want[i].nRealtimeUsec, vecRead[i].m_nRealtimeUsec);
    EXPECT_EQ(vecEntries[0].strMessage, vecRead[i].m_strMessage);
  }
  EXPECT_TRUE(ReadPorts(reader).empty());
}

TEST_F(JournalReaderTest, StartsAtTheEndAndFollowsWhatIsAppended) {
  Write(SystemJournal(), FailedRange(0, 2));
  vek::CJournalReader reader;
  std::string strError;
  ASSERT_TRUE(reader.OpenSystem(true, strError)) << strError;
  EXPECT_TRUE(ReadPorts(reader).empty());
  Write(SystemJournal(), FailedRange(3, 4));
  EXPECT_EQ(Range(3, 4), ReadPorts(reader));
  EXPECT_TRUE(ReadPorts(reader).empty());

  // A journal without any file yet: everything that comes later is new.
  CTempRoot empty;
  empty.MakeDir("/var/log");
  vek::CJournalReader fresh;
  ASSERT_TRUE(fresh.OpenSystem(true, strError)) << strError;
  EXPECT_TRUE(ReadPorts(fresh).empty());
  std::string strFile =
      empty.RealPath("/run/log/journal/" + std::string(kMachineId) + "/system.journal");
  std::vector<CJournalWriter::stEntry> vecEntries = FailedRange(0, 1);
  for (CJournalWriter::stEntry& entry : vecEntries) entry.strMachineId.clear();
  ASSERT_TRUE(CJournalWriter::Append(strFile, vecEntries, strError)) << strError;
  // The directory was not there to be watched: it is found by looking again.
  std::vector<int> vecPorts;
  for (int i = 0; i < 60 && vecPorts.empty(); ++i) vecPorts = ReadPorts(fresh);
  EXPECT_EQ(Range(0, 1), vecPorts);
}

TEST_F(JournalReaderTest, ReadsABoundedBatchPerCall) {
  Write(SystemJournal(), FailedRange(0, 119));
  vek::CJournalReader reader;
  std::string strError;
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  EXPECT_EQ(Range(0, 49), ReadPorts(reader));
  EXPECT_EQ(Range(50, 99), ReadPorts(reader));
  EXPECT_EQ(Range(100, 119), ReadPorts(reader));
  EXPECT_TRUE(ReadPorts(reader).empty());
}

// journald rotates by renaming the active file to an archive and starting a
// new one; vacuuming deletes archives, also the one under the cursor.
TEST_F(JournalReaderTest, FollowsRotationAndVacuumingWithoutLossOrRepeat) {
  std::string strArchive1 = std::string(kJournalDir) + "/system@0001.journal";
  std::string strArchive2 = std::string(kJournalDir) + "/system@0002.journal";
  Write(SystemJournal(), FailedRange(0, 3));
  vek::CJournalReader reader;
  std::string strError;
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  EXPECT_EQ(Range(0, 1), ReadPorts(reader, 2));

  // Rotated in the middle of the file being read.
  m_root.Rename(SystemJournal(), strArchive1);
  Write(SystemJournal(), FailedRange(4, 5));
  EXPECT_EQ(Range(2, 5), ReadPorts(reader));

  // Rotated, and the archive with the entry under the cursor vacuumed,
  // before the next read.
  m_root.Rename(SystemJournal(), strArchive2);
  Write(SystemJournal(), FailedRange(6, 8));
  m_root.Remove(strArchive2);
  EXPECT_EQ(Range(6, 7), ReadPorts(reader, 2));
  m_root.Remove(strArchive1);
  EXPECT_EQ(Range(8, 8), ReadPorts(reader));

  // Everything vacuumed but the new file.
  m_root.Rename(SystemJournal(), strArchive1);
  Write(SystemJournal(), FailedRange(9, 9));
  m_root.Remove(strArchive1);
  EXPECT_EQ(Range(9, 9), ReadPorts(reader));
  EXPECT_TRUE(ReadPorts(reader).empty());
}

TEST_F(JournalReaderTest, GoesOnWhereItStoodWhenReadFromAnotherThread) {
  Write(SystemJournal(), FailedRange(0, 5));
  vek::CJournalReader reader;
  std::string strError;
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  std::vector<int> vecFirst;
  std::thread other([&] { vecFirst = ReadPorts(reader, 3); });
  other.join();
  EXPECT_EQ(Range(0, 2), vecFirst);
  EXPECT_EQ(Range(3, 5), ReadPorts(reader));
}

TEST_F(JournalReaderTest, CopiesAtMostTheFieldLimit) {
  CJournalWriter::stEntry entry = Failed(0);
  entry.strMessage = std::string(100000, 'a');
  entry.strHostName = std::string(70000, 'h');
  Write(SystemJournal(), {entry});
  vek::CJournalReader reader;
  std::string strError;
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  std::vector<vek::CJournalEntry> vecRead;
  ASSERT_TRUE(reader.ReadBatch(50, vecRead));
  ASSERT_EQ(1u, vecRead.size());
  EXPECT_EQ(std::string(vek::CJournalReader::kMaxFieldLength, 'a'), vecRead[0].m_strMessage);
  EXPECT_EQ(vek::CJournalReader::kMaxFieldLength, vecRead[0].m_strHostName.size());
}

TEST_F(JournalReaderTest, OpensAJournalFileOrDirectoryAsGiven) {
  Write("/elsewhere/a.journal", FailedRange(0, 1));
  Write("/elsewhere/sub/" + std::string(kMachineId) + "/b.journal", FailedRange(2, 2));
  struct stCase {
    std::string strPath;
    bool bOpens;
    std::vector<int> vecPorts;
  };
  const stCase cases[] = {
      {m_root.RealPath("/elsewhere/a.journal"), true, Range(0, 1)},
      {m_root.RealPath("/elsewhere"), true, Range(0, 1)},
      {m_root.RealPath("/elsewhere/sub"), true, Range(2, 2)},
      {m_root.RealPath("/no/such/path"), false, {}},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.strPath);
    vek::CJournalReader reader;
    std::string strError;
    ASSERT_EQ(c.bOpens, reader.OpenPath(c.strPath, false, strError)) << strError;
    if (!c.bOpens) {
      EXPECT_NE(std::string::npos, strError.find("cannot read")) << strError;
      EXPECT_FALSE(reader.IsOpen());
      continue;
    }
    EXPECT_EQ(c.vecPorts, ReadPorts(reader));
  }
}

// Who wrote an entry: the fields journald sets itself come with every entry,
// whichever field let it through, so that a forged SYSLOG_IDENTIFIER shows.
TEST_F(JournalReaderTest, CarriesTheFieldsTheJournalSetsItself) {
  struct stCase {
    const char* pszIdentifier;  // SYSLOG_IDENTIFIER written
    const char* pszComm;
    const char* pszUid;
    const char* pszUnit;
    const char* pszTransport;
    const char* pszReadIdentifier;
    const char* pszReadUid;
  };
  const stCase cases[] = {
      // sshd through syslog(3), in its service
      {"sshd", "sshd", "0", "ssh.service", "syslog", "sshd", "0"},
      {"sshd-session", "sshd-session", "0", "ssh.service", "syslog", "sshd-session", "0"},
      // a user's `logger --journald` that names itself sshd
      {"sshd", "logger", "65534", "session-3.scope", "journal", "sshd", "65534"},
      // a program named sshd that sets no identifier
      {"", "sshd", "1000", "user@1000.service", "stdout", "sshd", "1000"},
      // fields the journal would never write as they are
      {"sshd", "", "x1", "", "", "sshd", ""},
  };
  std::vector<CJournalWriter::stEntry> vecEntries;
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    CJournalWriter::stEntry entry = Failed(static_cast<int>(i));
    entry.strIdentifier = cases[i].pszIdentifier;
    entry.strComm = cases[i].pszComm;
    entry.strUid = cases[i].pszUid;
    entry.strSystemdUnit = cases[i].pszUnit;
    entry.strTransport = cases[i].pszTransport;
    vecEntries.push_back(entry);
  }
  Write(SystemJournal(), vecEntries);
  vek::CJournalReader reader;
  std::string strError;
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  std::vector<vek::CJournalEntry> vecRead;
  ASSERT_TRUE(reader.ReadBatch(50, vecRead));
  ASSERT_EQ(vecEntries.size(), vecRead.size());
  for (size_t i = 0; i < vecRead.size(); ++i) {
    const stCase& c = cases[i];
    SCOPED_TRACE(std::string(c.pszIdentifier) + "/" + c.pszComm + "/" + c.pszUid);
    EXPECT_EQ(c.pszReadIdentifier, vecRead[i].m_strIdentifier);
    EXPECT_EQ(c.pszComm, vecRead[i].m_strComm);
    EXPECT_EQ(c.pszReadUid, vecRead[i].m_strUid);
    EXPECT_EQ(c.pszUnit, vecRead[i].m_strSystemdUnit);
    EXPECT_EQ(c.pszTransport, vecRead[i].m_strTransport);
  }
}

// A position saved and given back after a restart: reading goes on with
// exactly what came after it.
TEST_F(JournalReaderTest, ResumesAfterASavedPosition) {
  std::string strError;
  std::string strCursor;
  vek::CJournalReader reader;
  EXPECT_FALSE(reader.GetPosition(strCursor));  // closed
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  ASSERT_TRUE(reader.GetPosition(strCursor));
  EXPECT_EQ("", strCursor);  // before the oldest: no journal file yet

  Write(SystemJournal(), FailedRange(0, 4));
  EXPECT_EQ(Range(0, 2), ReadPorts(reader, 3));
  ASSERT_TRUE(reader.GetPosition(strCursor));
  reader.Close();
  Write(SystemJournal(), FailedRange(5, 6));
  ASSERT_TRUE(reader.OpenSystemAt(strCursor, strError)) << strError;
  EXPECT_EQ(Range(3, 6), ReadPorts(reader));

  strCursor = PositionAtEnd(reader);
  reader.Close();
  Write(SystemJournal(), FailedRange(7, 8));
  CHostCapture capture;
  ASSERT_TRUE(reader.OpenSystemAt(strCursor, strError)) << strError;
  EXPECT_EQ(Range(7, 8), ReadPorts(reader));
  EXPECT_TRUE(ReadPorts(reader).empty());
  EXPECT_TRUE(capture.LogTexts().empty());

  // Opened at the end, the position is the last entry now.
  vek::CJournalReader atEnd;
  ASSERT_TRUE(atEnd.OpenSystem(true, strError)) << strError;
  ASSERT_TRUE(atEnd.GetPosition(strCursor));
  atEnd.Close();
  Write(SystemJournal(), FailedRange(9, 9));
  ASSERT_TRUE(atEnd.OpenSystemAt(strCursor, strError)) << strError;
  EXPECT_EQ(Range(9, 9), ReadPorts(atEnd));
}

// The saved entry vacuumed away, or the journal made again from the same
// entries (a new sequence, so the cursor's own entry is nowhere): reading
// goes on after the place where it stood. A text that is no cursor: from
// the end. Each said once at level 3.
TEST_F(JournalReaderTest, ResumesNearASavedPositionThatIsGone) {
  std::string strArchive = std::string(kJournalDir) + "/system@0001.journal";
  std::string strError;
  Write(SystemJournal(), FailedRange(0, 3));
  vek::CJournalReader reader;
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  EXPECT_EQ(Range(0, 1), ReadPorts(reader, 2));
  std::string strCursor;
  ASSERT_TRUE(reader.GetPosition(strCursor));
  reader.Close();

  struct stCase {
    const char* pszWhat;
    std::function<void()> change;  // what happens while nothing reads
    std::string strCursor;
    std::vector<int> vecPorts;
    const char* pszLog;
  };
  const stCase cases[] = {
      {"made again",
       [&] {
         m_root.Remove(SystemJournal());
         Write(SystemJournal(), FailedRange(0, 5));
       },
       strCursor, Range(2, 5), "the entry at the saved journal position is gone"},
      {"vacuumed",
       [&] {
         m_root.Rename(SystemJournal(), strArchive);
         Write(SystemJournal(), FailedRange(6, 7));
         m_root.Remove(strArchive);
       },
       strCursor, Range(6, 7), "the entry at the saved journal position is gone"},
      {"no cursor", [&] {}, "s=1;i=2", {}, "the saved journal position is not a journal cursor"},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    c.change();
    CHostCapture capture;
    ASSERT_TRUE(reader.OpenSystemAt(c.strCursor, strError)) << strError;
    EXPECT_EQ(c.vecPorts, ReadPorts(reader));
    ASSERT_EQ(1u, capture.Logs().size());
    EXPECT_EQ(3, capture.Logs()[0].nLevel);
    EXPECT_NE(std::string::npos, capture.Logs()[0].strText.find(c.pszLog))
        << capture.Logs()[0].strText;
    reader.Close();
  }
  // From the end after a text that is no cursor: only what comes later.
  ASSERT_TRUE(reader.OpenSystemAt("garbage", strError)) << strError;
  Write(SystemJournal(), FailedRange(8, 8));
  EXPECT_EQ(Range(8, 8), ReadPorts(reader));
}

// A collector: systemd-journal-remote keeps a file per sender, each of its
// own machine id and boot. Every one is read, merged by time, each entry
// with its sender's host; this machine's own journal is not.
TEST_F(JournalReaderTest, CollectorReadsEveryMachineAsOneStreamInTimeOrder) {
  CCollectorScope collector;
  std::string strError;
  vek::CJournalReader reader;
  EXPECT_FALSE(vek::CJournalReader::SystemJournalReadable());
  EXPECT_FALSE(reader.OpenSystem(false, strError));
  EXPECT_NE(std::string::npos, strError.find(kRemoteDir)) << strError;

  Write(SystemJournal(), FailedRange(100, 101));  // this machine's own
  // A sender's entries at even seconds, another's at odd ones.
  auto sender = [](const char* pszHost, const char* pszMachine, const char* pszBoot, int nFirst,
                   int nLast) {
    std::vector<CJournalWriter::stEntry> vecEntries;
    for (int i = nFirst; i <= nLast; i += 2) {
      CJournalWriter::stEntry entry = Failed(i);
      entry.strHostName = pszHost;
      entry.strMachineId = pszMachine;
      entry.strBootId = pszBoot;
      vecEntries.push_back(entry);
    }
    return vecEntries;
  };
  const char kWeb7[] = "77777777777777777777777777777777";
  const char kWeb8[] = "88888888888888888888888888888888";
  const char kBoot7[] = "7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b7b";
  const char kBoot8[] = "8b8b8b8b8b8b8b8b8b8b8b8b8b8b8b8b";
  Write(std::string(kRemoteDir) + "/remote-web7.journal", sender("web7", kWeb7, kBoot7, 0, 4));
  Write(std::string(kRemoteDir) + "/remote-web8.journal", sender("web8", kWeb8, kBoot8, 1, 5));
  EXPECT_TRUE(vek::CJournalReader::SystemJournalReadable());
  ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
  std::vector<vek::CJournalEntry> vecRead;
  ASSERT_TRUE(reader.ReadBatch(50, vecRead));
  std::vector<std::string> vecHosts;
  for (const vek::CJournalEntry& entry : vecRead) vecHosts.push_back(entry.m_strHostName);
  EXPECT_EQ((std::vector<std::string>{"web7", "web8", "web7", "web8", "web7", "web8"}), vecHosts);
  for (size_t i = 0; i < vecRead.size(); ++i) {
    EXPECT_EQ(kStartUsec + i * 1000000ull, vecRead[i].m_nRealtimeUsec) << i;
  }

  // Followed: a sender's file grows, a new sender's file appears.
  Write(std::string(kRemoteDir) + "/remote-web7.journal", sender("web7", kWeb7, kBoot7, 6, 6));
  Write(std::string(kRemoteDir) + "/remote-web9.journal",
        sender("web9", "99999999999999999999999999999999", kBoot8, 7, 7));
  EXPECT_EQ(Range(6, 7), ReadPorts(reader));

  // And resumed where it stood.
  std::string strCursor = PositionAtEnd(reader);
  reader.Close();
  Write(std::string(kRemoteDir) + "/remote-web8.journal", sender("web8", kWeb8, kBoot8, 9, 9));
  Write(std::string(kRemoteDir) + "/remote-web7.journal", sender("web7", kWeb7, kBoot7, 8, 8));
  ASSERT_TRUE(reader.OpenSystemAt(strCursor, strError)) << strError;
  EXPECT_EQ(Range(8, 9), ReadPorts(reader));

  // Outside collector mode the same root is this machine's journal again.
  vek::CJournalReader::SetCollectorMode(false);
  vek::CJournalReader local;
  ASSERT_TRUE(local.OpenSystem(false, strError)) << strError;
  EXPECT_EQ(Range(100, 101), ReadPorts(local));
}

TEST_F(JournalReaderTest, SystemJournalIsReadableOnlyWithASystemJournalFile) {
  EXPECT_FALSE(vek::CJournalReader::SystemJournalReadable());
  m_root.MakeDir(kJournalDir);
  EXPECT_FALSE(vek::CJournalReader::SystemJournalReadable());
  Write(std::string(kJournalDir) + "/user-1000.journal", FailedRange(0, 0));
  EXPECT_FALSE(vek::CJournalReader::SystemJournalReadable());
  Write("/run/log/journal/" + std::string(kMachineId) + "/system.journal", FailedRange(0, 0));
  EXPECT_TRUE(vek::CJournalReader::SystemJournalReadable());
}

}  // namespace
