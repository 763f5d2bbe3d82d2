#include "vek/JournalReader.h"

#include <stdlib.h>
#include <time.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/JournalWriter.h"
#include "support/TempRoot.h"

namespace {

const uint64_t kStartUsec = 1741168862000000ull;  // 2025-03-05 10:01:02 UTC
const char kMachineId[] = "3d1219c7c4c5404aaa1f6d2a48adfda4";
const char kJournalDir[] = "/var/log/journal/3d1219c7c4c5404aaa1f6d2a48adfda4";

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
    EXPECT_FALSE(vecRead[i].m_strCursor.empty());
    if (i > 0) {
      EXPECT_NE(vecRead[i - 1].m_strCursor, vecRead[i].m_strCursor);
    }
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

// The position as a cursor, handed to a reader of a later process: it goes
// on after that entry, also when the entry itself was vacuumed meanwhile
// (by the time stamps the cursor names).
TEST_F(JournalReaderTest, OpenedAtASavedCursorGoesOnAfterIt) {
  Write(SystemJournal(), FailedRange(0, 9));
  std::string strCursor;
  std::string strError;
  {
    vek::CJournalReader reader;
    EXPECT_FALSE(reader.GetPosition(strCursor));  // closed
    ASSERT_TRUE(reader.OpenSystem(false, strError)) << strError;
    EXPECT_FALSE(reader.GetPosition(strCursor));  // before the oldest entry
    EXPECT_EQ(Range(0, 4), ReadPorts(reader, 5));
    ASSERT_TRUE(reader.GetPosition(strCursor));
  }
  Write(SystemJournal(), FailedRange(10, 12));
  vek::CJournalReader resumed;
  ASSERT_TRUE(resumed.OpenSystemAt(strCursor, strError)) << strError;
  EXPECT_EQ(Range(5, 12), ReadPorts(resumed));

  // Rotated and vacuumed past the saved entry while no reader ran.
  m_root.Rename(SystemJournal(), std::string(kJournalDir) + "/system@0001.journal");
  Write(SystemJournal(), FailedRange(13, 14));
  m_root.Remove(std::string(kJournalDir) + "/system@0001.journal");
  vek::CJournalReader afterVacuum;
  ASSERT_TRUE(afterVacuum.OpenSystemAt(strCursor, strError)) << strError;
  EXPECT_EQ(Range(13, 14), ReadPorts(afterVacuum));

  for (const char* pszBad : {"", "garbage", "s=1;i=2;b=3;m=4;t=5;x=6", "b=zz;m=1;t=1"}) {
    SCOPED_TRACE(pszBad);
    vek::CJournalReader bad;
    EXPECT_FALSE(bad.OpenSystemAt(pszBad, strError));
    EXPECT_FALSE(bad.IsOpen());
  }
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
