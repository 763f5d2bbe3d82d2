#include "EventCheck/SysLoginLog.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/MsgTransmit.h"
#include "vek/ClockControl.h"
#include "vek/FileInfo.h"
#include "vek/MutexLockUtil.h"
#include "CrackProtocolSender.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

const char kSecure[] = "/var/log/secure";

// Tailing of one login log: where monitoring starts, how lines are taken and
// how a file that shrank or was replaced is followed.
class SysLoginLogTailTest : public ::testing::Test {
 protected:
  // Puts the file under monitoring and returns the source's record of it.
  linked_ptr<CLoginFileMonitorInfo> Monitor(const std::string& strPath) {
    {
      vek::CMutexLockUtil guard(m_log.SourceLock());
      m_log.AddMonitorFile(strPath);
    }
    return m_log.GetMonitorFile(strPath);
  }

  // One GetLine of the source, with the source lock held as it asks.
  bool GetLine(linked_ptr<CLoginFileMonitorInfo>& pInfo, std::string& strLine) {
    vek::CMutexLockUtil guard(m_log.SourceLock());
    return m_log.GetLine(pInfo, strLine);
  }

  // Every line GetLine gives until it returns false; a reader that never
  // reaches the end stops at 100 lines.
  std::vector<std::string> ReadAll(linked_ptr<CLoginFileMonitorInfo>& pInfo) {
    std::vector<std::string> vecLines;
    std::string strLine;
    while (vecLines.size() < 100 && GetLine(pInfo, strLine)) {
      vecLines.push_back(strLine);
      strLine.clear();
    }
    return vecLines;
  }

  // Every line GetLine gives, reading on after a false result that set the
  // offset back to a file's start, until two calls in a row give nothing.
  std::vector<std::string> ReadAcrossRestarts(linked_ptr<CLoginFileMonitorInfo>& pInfo) {
    std::vector<std::string> vecLines;
    std::string strLine;
    for (int nEmpty = 0; nEmpty < 2 && vecLines.size() < 100;) {
      if (GetLine(pInfo, strLine)) {
        vecLines.push_back(strLine);
        nEmpty = 0;
      } else {
        ++nEmpty;
      }
      strLine.clear();
    }
    return vecLines;
  }

  // The log lines so far, without the once-per-process diagnostic of the
  // first read, which only the test that happens to run first sees.
  std::vector<CHostCapture::stLogLine> Logs() const {
    std::vector<CHostCapture::stLogLine> vecLogs;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      if (line.strText.find(" seek size:") == std::string::npos) vecLogs.push_back(line);
    }
    return vecLogs;
  }

  std::vector<std::string> LogTexts() const {
    std::vector<std::string> vecTexts;
    for (const CHostCapture::stLogLine& line : Logs()) vecTexts.push_back(line.strText);
    return vecTexts;
  }

  // Expects exactly one log line since the last Clear, with this level and text.
  void ExpectOneLog(int nLevel, const std::string& strText) const {
    std::vector<CHostCapture::stLogLine> vecLogs = Logs();
    ASSERT_EQ(1u, vecLogs.size());
    EXPECT_EQ(nLevel, vecLogs[0].nLevel);
    EXPECT_EQ("EventCheck/SysLoginLog", vecLogs[0].strFile);
    EXPECT_EQ(strText, vecLogs[0].strText);
  }

  long FileSize(const std::string& strPath) const {
    return static_cast<long>(std::filesystem::file_size(m_root.RealPath(strPath)));
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CSysLoginLog m_log;
};

TEST_F(SysLoginLogTailTest, ExistingFileIsTailedFromItsEnd) {
  m_root.WriteFile(kSecure, std::string(999, 'x') + "\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  EXPECT_EQ(1000, pInfo->m_nFilePos);
  ExpectOneLog(4, "file /var/log/secure start pos:1000");

  m_root.AppendFile(kSecure, "first new\nsecond new\n");
  std::string strLine;
  ASSERT_TRUE(GetLine(pInfo, strLine));
  EXPECT_EQ("first new", strLine);
  EXPECT_EQ(1010, pInfo->m_nFilePos);
  strLine.clear();
  ASSERT_TRUE(GetLine(pInfo, strLine));
  EXPECT_EQ("second new", strLine);
  EXPECT_EQ(1021, pInfo->m_nFilePos);
}

TEST_F(SysLoginLogTailTest, EndOfFileLeavesTheOffset) {
  m_root.WriteFile(kSecure, "old\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  std::string strLine;
  EXPECT_FALSE(GetLine(pInfo, strLine));
  EXPECT_EQ(4, pInfo->m_nFilePos);

  // A line still being written is left until its line end arrives.
  m_root.AppendFile(kSecure, "half");
  EXPECT_FALSE(GetLine(pInfo, strLine));
  EXPECT_EQ(4, pInfo->m_nFilePos);
  m_root.AppendFile(kSecure, " done\r\n");
  ASSERT_TRUE(GetLine(pInfo, strLine));
  EXPECT_EQ("half done", strLine);
  EXPECT_EQ(FileSize(kSecure), pInfo->m_nFilePos);
  EXPECT_TRUE(m_capture.Notices().empty());
}

TEST_F(SysLoginLogTailTest, AddingAPathAgainChangesNothing) {
  m_root.WriteFile(kSecure, "0123456789\n");
  Monitor(kSecure);
  m_root.AppendFile(kSecure, "grown\n");
  Monitor(kSecure);
  EXPECT_EQ((std::map<std::string, long>{{kSecure, 11}}), m_log.GetMonitorFilePositions());
  EXPECT_EQ(1u, m_capture.CountLogs("start pos:"));

  // Another spelling of the same file is another record.
  Monitor("/var/log//secure");
  EXPECT_EQ((std::map<std::string, long>{{"/var/log//secure", 17}, {kSecure, 11}}),
            m_log.GetMonitorFilePositions());
}

TEST_F(SysLoginLogTailTest, MissingFileIsReadFromItsFirstLineOnceItExists) {
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  EXPECT_EQ(0, pInfo->m_nFilePos);
  EXPECT_EQ((std::map<std::string, long>{{kSecure, 0}}), m_log.GetMonitorFilePositions());
  std::string strLine;
  EXPECT_FALSE(GetLine(pInfo, strLine));
  EXPECT_EQ(0, pInfo->m_nFilePos);
  EXPECT_TRUE(Logs().empty());

  m_root.WriteFile(kSecure, "one\ntwo\nthree\n");
  EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), ReadAll(pInfo));
  EXPECT_EQ(14, pInfo->m_nFilePos);
}

TEST_F(SysLoginLogTailTest, TruncationToZeroRestartsAtTheBeginning) {
  m_root.WriteFile(kSecure, "a line of forty bytes, give or take....\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  ASSERT_EQ(40, pInfo->m_nFilePos);
  m_capture.Clear();

  m_root.WriteFile(kSecure, "");
  std::string strLine;
  EXPECT_FALSE(GetLine(pInfo, strLine));
  EXPECT_EQ(0, pInfo->m_nFilePos);
  ExpectOneLog(3, "log file size change:40,0");
  EXPECT_TRUE(m_capture.Notices().empty());

  m_root.AppendFile(kSecure, "after rotation\n");
  EXPECT_EQ((std::vector<std::string>{"after rotation"}), ReadAll(pInfo));
}

// A truncation that takes lines the reader had seen but not yet read loses
// them: logged at level 2 with the bytes lost, whether the file is found
// shorter or rewritten past the offset.
TEST_F(SysLoginLogTailTest, UnreadBytesLostToATruncationAreLogged) {
  struct stCase {
    const char* pszWhat;
    std::string strAfter;  // what the file holds after the truncation
    std::vector<std::string> vecLogs;
  } const cases[] = {
      {"truncated",
       "",
       {"log file size change:6,0",
        "log file /var/log/secure truncated, 12 bytes not read are lost"}},
      {"rewritten",
       "0123456789\nnew\n",
       {"log file /var/log/secure rewritten, read from its start",
        "log file /var/log/secure truncated, 12 bytes not read are lost"}},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    m_root.Remove(kSecure);
    linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
    pInfo->m_strFilePath = kSecure;
    m_root.WriteFile(kSecure, "line1\nline2\nline3\n");
    std::string strLine;
    ASSERT_TRUE(GetLine(pInfo, strLine));
    m_capture.Clear();
    m_root.WriteFile(kSecure, c.strAfter);
    EXPECT_FALSE(GetLine(pInfo, strLine));
    EXPECT_EQ(c.vecLogs, LogTexts());
    std::vector<CHostCapture::stLogLine> vecLogs = Logs();
    ASSERT_EQ(2u, vecLogs.size());
    EXPECT_EQ(3, vecLogs[0].nLevel);
    EXPECT_EQ(2, vecLogs[1].nLevel);
    // Nothing more is lost once the file is read from its start.
    m_capture.Clear();
    ReadAll(pInfo);
    EXPECT_TRUE(Logs().empty());
  }
}

// A file that is found shorter than the offset was truncated and written
// again: what it holds now is read from its start.
TEST_F(SysLoginLogTailTest, ShrunkFileIsReadFromItsStart) {
  m_root.WriteFile(kSecure, std::string(99, 'o') + "\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  m_capture.Clear();

  m_root.WriteFile(kSecure, "kept one\nkept two\n");
  std::string strLine;
  EXPECT_FALSE(GetLine(pInfo, strLine));
  EXPECT_EQ(0, pInfo->m_nFilePos);
  ExpectOneLog(3, "log file size change:100,18");
  std::vector<CHostCapture::stNotice> vecNotices = m_capture.Notices();
  ASSERT_EQ(1u, vecNotices.size());
  EXPECT_EQ("sys_log_file_size_change", vecNotices[0].strName);
  EXPECT_EQ(1u, vecNotices[0].nCode);
  EXPECT_TRUE(vecNotices[0].bFlag1);
  EXPECT_FALSE(vecNotices[0].bFlag2);

  m_root.AppendFile(kSecure, "appended\n");
  EXPECT_EQ((std::vector<std::string>{"kept one", "kept two", "appended"}), ReadAll(pInfo));
  EXPECT_EQ(1u, m_capture.Notices().size());
}

// Truncated and written past the old offset between two reads: the bytes
// before the offset are no longer the ones read last, so the file is read
// from its start instead of from the middle of a line.
TEST_F(SysLoginLogTailTest, FileRewrittenPastTheOffsetIsReadFromItsStart) {
  m_root.WriteFile(kSecure, "12345\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  m_capture.Clear();
  m_root.WriteFile(kSecure, "abcdefghij\nnext\n");
  EXPECT_EQ((std::vector<std::string>{"abcdefghij", "next"}), ReadAcrossRestarts(pInfo));
  ExpectOneLog(3, "log file /var/log/secure rewritten, read from its start");
  EXPECT_TRUE(m_capture.Notices().empty());

  // Lines that only grew the file are read on as usual.
  m_capture.Clear();
  m_root.AppendFile(kSecure, "grown\n");
  EXPECT_EQ((std::vector<std::string>{"grown"}), ReadAcrossRestarts(pInfo));
  EXPECT_TRUE(Logs().empty());
}

TEST_F(SysLoginLogTailTest, OverlongLinesAreCutWhileTheOffsetPassesThem) {
  const size_t kMax = CSysLoginLog::kMaxLineLength;
  ASSERT_EQ(65536u, kMax);
  const size_t lengths[] = {kMax - 1, kMax, kMax + 1, 200 * 1024};
  for (size_t nLength : lengths) {
    SCOPED_TRACE(nLength);
    m_root.WriteFile(kSecure, "");
    linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
    pInfo->m_strFilePath = kSecure;
    std::string strLong;
    for (size_t i = 0; i < nLength; ++i) strLong += static_cast<char>('a' + i % 26);
    m_root.AppendFile(kSecure, strLong + "\nshort\n");

    m_capture.Clear();
    std::string strLine;
    ASSERT_TRUE(GetLine(pInfo, strLine));
    EXPECT_EQ(strLong.substr(0, kMax), strLine);
    EXPECT_EQ(static_cast<long>(nLength + 1), pInfo->m_nFilePos);
    strLine.clear();
    ASSERT_TRUE(GetLine(pInfo, strLine));
    EXPECT_EQ("short", strLine);
    if (nLength > kMax) {
      ExpectOneLog(3, "log file /var/log/secure: line at offset 0 longer than 65536 bytes, cut");
    } else {
      EXPECT_TRUE(Logs().empty());
    }
  }
}

// Runs of NUL bytes (what a crash or a sparse extension leaves in a log) are
// no lines: passed over, the offset moving past them, each logged once with
// its length when it ends.
TEST_F(SysLoginLogTailTest, NulRunsAreSkippedAndLogged) {
  linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
  pInfo->m_strFilePath = kSecure;
  std::string strLine;

  m_root.WriteFile(kSecure, std::string(1000, '\0'));
  EXPECT_FALSE(GetLine(pInfo, strLine));
  EXPECT_EQ(1000, pInfo->m_nFilePos);
  ExpectOneLog(3, "log file /var/log/secure: 1000 NUL bytes at offset 0 skipped");

  m_capture.Clear();
  m_root.AppendFile(kSecure,
                    std::string(10, '\0') + "\nreal line\ncut" + std::string(5, '\0') + "next\n");
  EXPECT_EQ((std::vector<std::string>{"real line", "cut", "next"}), ReadAll(pInfo));
  EXPECT_EQ(FileSize(kSecure), pInfo->m_nFilePos);
  EXPECT_EQ(
      (std::vector<std::string>{"log file /var/log/secure: 10 NUL bytes at offset 1000 skipped",
                                "log file /var/log/secure: 5 NUL bytes at offset 1024 skipped"}),
      LogTexts());
}

// A TiB of hole between two sshd lines, and another after them, as a sparse
// extension of the log leaves: both lines are read and the holes passed over
// without reading them, in one read each.
TEST_F(SysLoginLogTailTest, HolesInTheLogAreSkippedUnread) {
  const long kHole = 1L << 40;
  const std::string strFirst =
      "Mar  5 10:01:02 host sshd[7]: Failed password for root from 192.0.2.7 port 4 ssh2\n";
  const std::string strSecond =
      "Mar  5 10:01:03 host sshd[7]: Failed password for root from 192.0.2.8 port 4 ssh2\n";
  m_root.WriteFile(kSecure, "");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  m_capture.Clear();
  m_root.AppendFile(kSecure, strFirst);
  const long nSecondAt = static_cast<long>(strFirst.size()) + kHole;
  ASSERT_EQ(0, truncate(m_root.RealPath(kSecure).c_str(), nSecondAt));
  m_root.AppendFile(kSecure, strSecond);
  const long nLinesEnd = nSecondAt + static_cast<long>(strSecond.size());
  {
    vek::CFileCom probe(kSecure);
    ASSERT_TRUE(probe.open(vek::CFileCom::FileComOpenRead));
    if (probe.nextData(1 << 20) < nSecondAt - 65536) {
      GTEST_SKIP() << "the file system under " << m_root.Dir() << " does not report holes";
    }
  }

  std::string strLine;
  ASSERT_TRUE(GetLine(pInfo, strLine));
  EXPECT_EQ(strFirst.substr(0, strFirst.size() - 1), strLine);
  EXPECT_EQ(static_cast<long>(strFirst.size()), pInfo->m_nFilePos);
  ASSERT_TRUE(GetLine(pInfo, strLine));
  EXPECT_EQ(strSecond.substr(0, strSecond.size() - 1), strLine);
  EXPECT_EQ(nLinesEnd, pInfo->m_nFilePos);
  ASSERT_EQ(0, truncate(m_root.RealPath(kSecure).c_str(), nLinesEnd + kHole));
  EXPECT_FALSE(GetLine(pInfo, strLine));
  EXPECT_EQ(nLinesEnd + kHole, pInfo->m_nFilePos);
  EXPECT_EQ(
      (std::vector<std::string>{"log file /var/log/secure: 1099511627776 NUL bytes at offset " +
                                    std::to_string(strFirst.size()) + " skipped",
                                "log file /var/log/secure: 1099511627776 NUL bytes at offset " +
                                    std::to_string(nLinesEnd) + " skipped"}),
      LogTexts());
  // The blocks around the lines, through the descriptor the record holds.
  ASSERT_TRUE(pInfo->m_pFile != nullptr);
  EXPECT_LT(pInfo->m_pFile->bytesRead(), 256 * 1024);
  EXPECT_LT(pInfo->m_pFile->readCalls(), 16);

  m_root.AppendFile(kSecure, "after\n");
  EXPECT_EQ(std::vector<std::string>{"after"}, ReadAll(pInfo));
}

// Each record holds its file open between reads, one descriptor at most,
// through every kind of rotation; a deleted file's descriptor goes once its
// rest is read and the new file is taken, and all go with the source.
TEST_F(SysLoginLogTailTest, DescriptorsAreBoundedAndReleased) {
  auto countFds = [](size_t* pDeleted) {
    size_t nCount = 0;
    if (pDeleted != nullptr) *pDeleted = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      ++nCount;
      std::error_code error;
      std::string strTarget = std::filesystem::read_symlink(entry.path(), error).string();
      if (pDeleted != nullptr && strTarget.find(" (deleted)") != std::string::npos) ++*pDeleted;
    }
    return nCount;
  };
  m_root.WriteFile(kSecure, "");
  // The root's own directory, which the host holds open once a path was
  // resolved in it.
  EXPECT_TRUE(vek::CFileInfo::exists(kSecure));
  // Descriptors of deleted files the process had before (one inherited from
  // a runner whose log file was replaced) are not the source's.
  size_t nDeletedBefore = 0;
  const size_t nBefore = countFds(&nDeletedBefore);
  {
    CSysLoginLog log;
    linked_ptr<CLoginFileMonitorInfo> pInfo;
    linked_ptr<CLoginFileMonitorInfo> pMissing;
    {
      vek::CMutexLockUtil guard(log.SourceLock());
      log.AddMonitorFile(kSecure);
      log.AddMonitorFile("/var/log/auth.log");
    }
    pInfo = log.GetMonitorFile(kSecure);
    pMissing = log.GetMonitorFile("/var/log/auth.log");
    auto readAll = [&](linked_ptr<CLoginFileMonitorInfo>& pRecord) {
      std::string strLine;
      vek::CMutexLockUtil guard(log.SourceLock());
      for (int nEmpty = 0; nEmpty < 2;) {
        nEmpty = log.GetLine(pRecord, strLine) ? 0 : nEmpty + 1;
        strLine.clear();
      }
    };
    size_t nDeleted = 0;
    for (int i = 0; i < 300; ++i) {
      m_root.AppendFile(kSecure, "line " + std::to_string(i) + "\n");
      if (i % 7 == 0) m_root.AppendFile(kSecure, "unfinished");
      switch (i % 50) {
        case 10:
          m_root.WriteFile(kSecure, "shrunk\n");
          break;
        case 20:
          m_root.Rename(kSecure, "/var/log/secure.1");
          m_root.WriteFile(kSecure, "");
          break;
        case 30:
          m_root.Remove(kSecure);
          m_root.WriteFile(kSecure, "");
          break;
        case 40:
          m_root.WriteFile("/var/log/secure.1", m_root.ReadFile(kSecure));
          m_root.WriteFile(kSecure, "");
          break;
        default:
          break;
      }
      readAll(pInfo);
      readAll(pMissing);
      EXPECT_LE(countFds(nullptr), nBefore + 1) << i;
      // A deleted file is held until the new one holds something.
      m_root.AppendFile(kSecure, "new\n");
      readAll(pInfo);
      EXPECT_EQ(nBefore + 1, countFds(&nDeleted)) << i;
      EXPECT_EQ(nDeletedBefore, nDeleted) << i;
    }
  }
  EXPECT_EQ(nBefore, countFds(nullptr));
}

}  // namespace

namespace {

// What is no regular file at a log's path (a named pipe, a socket, a
// directory) yields nothing, never blocks the tick, raises no notice and is
// logged once; a regular file that takes its place later is read from its
// start.
TEST_F(SysLoginLogTailTest, NonRegularFilesAtTheLogPathAreSkipped) {
  m_root.MakeDir("/var/log");
  struct stCase {
    const char* pszKind;
    std::function<void(const std::string&)> make;
  } const cases[] = {
      {"pipe", [](const std::string& strReal) { ASSERT_EQ(0, mkfifo(strReal.c_str(), 0600)); }},
      {"socket",
       [](const std::string& strReal) {
         int nFd = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(nFd, 0);
         struct sockaddr_un address = {};
         address.sun_family = AF_UNIX;
         ASSERT_LT(strReal.size(), sizeof(address.sun_path));
         memcpy(address.sun_path, strReal.c_str(), strReal.size() + 1);
         EXPECT_EQ(0, bind(nFd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)));
         close(nFd);
       }},
      {"directory", [](const std::string& strReal) { std::filesystem::create_directory(strReal); }},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszKind);
    const std::string strPath = std::string("/var/log/") + c.pszKind;
    c.make(m_root.RealPath(strPath));
    m_capture.Clear();
    linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(strPath);
    EXPECT_EQ(0, pInfo->m_nFilePos);
    for (int nTick = 0; nTick < 3; ++nTick) m_log.ParseLoginLogFile(pInfo);
    EXPECT_TRUE(ReadAll(pInfo).empty());
    EXPECT_EQ(0, pInfo->m_nFilePos);
    ExpectOneLog(3, "log file " + strPath + " is not a regular file, skipped");
    EXPECT_TRUE(m_capture.Notices().empty());

    m_root.Remove(strPath);
    m_root.WriteFile(strPath, "first\nsecond\n");
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), ReadAll(pInfo));
    EXPECT_TRUE(m_capture.Notices().empty());
  }
}

// Each way a log is rotated, with lines not yet read when it happens and
// lines the writer adds afterwards: every line written before the rotation
// that the file system still holds is read once, in order, and the new
// file's lines from its start.
TEST_F(SysLoginLogTailTest, RotationsLoseNoLineTheFileSystemKeeps) {
  const std::string kRotated = "/var/log/secure.1";
  const std::string strOld = "an old line that was there before\n";
  auto rename = [this](const std::string& strFrom, const std::string& strTo) {
    std::filesystem::rename(m_root.RealPath(strFrom), m_root.RealPath(strTo));
  };
  std::unique_ptr<std::ofstream> pWriter;
  struct stCase {
    const char* pszKind;
    // Rotates the file, which holds strOld, then "a1" and "a2" unread.
    std::function<void()> rotate;
    std::vector<std::string> vecLines;  // all lines read, "b1" and "b2" written after
    std::vector<std::string> vecLogs;   // level 3 and 4 lines of the tailing
    size_t nNotices;
  } const cases[] = {
      {"rename, create, the writer moves on later",
       [&] {
         rename(kSecure, kRotated);
         m_root.WriteFile(kSecure, "");
         m_root.AppendFile(kRotated, "a3\n");  // written before the writer reopened
       },
       {"a1", "a2", "a3", "b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file size change:43,6"},
       1},
      {"rename, the file created by the writer",
       [&] {
         rename(kSecure, kRotated);
         m_root.AppendFile(kRotated, "a3\n");
       },
       {"a1", "a2", "a3", "b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file size change:43,6"},
       1},
      {"copy, then truncate",
       [&] {
         m_root.WriteFile(kRotated, m_root.ReadFile(kSecure));
         std::filesystem::resize_file(m_root.RealPath(kSecure), 0);
       },
       {"a1", "a2", "b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file size change:40,6"},
       1},
      {"truncate: the unread lines go with it",
       [&] { std::filesystem::resize_file(m_root.RealPath(kSecure), 0); },
       {"b1", "b2"},
       {"log file size change:34,0"},
       0},
      {"delete and recreate",
       [&] {
         m_root.Remove(kSecure);
         m_root.WriteFile(kSecure, "");
       },
       {"a1", "a2", "b1", "b2"},
       {"log file /var/log/secure deleted, reading its rest", "log file size change:40,6"},
       1},
      {"delete, the writer goes on in the deleted file",
       [&] {
         pWriter.reset(new std::ofstream(m_root.RealPath(kSecure), std::ios::app));
         m_root.Remove(kSecure);
         *pWriter << "a3\n" << std::flush;
       },
       {"a1", "a2", "a3", "b1", "b2"},
       {"log file /var/log/secure deleted, reading its rest", "log file size change:43,6"},
       1},
      {"renamed twice, a file at the path in between",
       [&] {
         rename(kSecure, kRotated);
         m_root.WriteFile(kSecure, "m1\nm2\n");
         rename(kRotated, "/var/log/secure.2");
         rename(kSecure, kRotated);
         m_root.WriteFile(kSecure, "");
       },
       {"a1", "a2", "m1", "m2", "b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.2, reading its rest",
        "log file /var/log/secure: /var/log/secure.1 was at its path between two reads, read "
        "from its start",
        "log file /var/log/secure replaced, read from its start"},
       0},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszKind);
    m_root.Remove("/var/log");
    m_root.WriteFile(kSecure, strOld);
    CSysLoginLog log;
    {
      vek::CMutexLockUtil guard(log.SourceLock());
      log.AddMonitorFile(kSecure);
    }
    linked_ptr<CLoginFileMonitorInfo> pInfo = log.GetMonitorFile(kSecure);
    std::vector<std::string> vecRead;
    std::string strLine;
    auto readAll = [&] {
      vek::CMutexLockUtil guard(log.SourceLock());
      for (int nEmpty = 0; nEmpty < 2;) {
        if (log.GetLine(pInfo, strLine)) {
          vecRead.push_back(strLine);
          nEmpty = 0;
        } else {
          ++nEmpty;
        }
        strLine.clear();
      }
    };
    m_root.AppendFile(kSecure, "a1\na2\n");
    m_capture.Clear();
    c.rotate();
    readAll();  // the writer has not reopened yet
    m_root.AppendFile(kSecure, "b1\nb2\n");
    readAll();
    EXPECT_EQ(c.vecLines, vecRead);
    EXPECT_EQ(c.vecLogs, LogTexts());
    EXPECT_EQ(c.nNotices, m_capture.Notices().size());

    // Back to plain tailing of the new file.
    m_capture.Clear();
    m_root.AppendFile(kSecure, "c1\n");
    vecRead.clear();
    readAll();
    EXPECT_EQ(std::vector<std::string>{"c1"}, vecRead);
    EXPECT_TRUE(LogTexts().empty());
    EXPECT_TRUE(log.GetMonitorFile(kSecure)->m_strRotatedPath.empty());
  }
}

// The parse tick's work on a backlog: the usual 50 lines, then more while
// the tick's time lasts, up to a bound of lines. Time is the manual clock's,
// so the budget is the same on every machine.
class SysLoginLogDrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSingleton<CCrackProtocolSender>::NewInstance();
    m_root.WriteFile(kSecure, "");
    m_log.SetEnable(true);
    m_pInfo = m_log.GetMonitorFile(kSecure);
  }
  void TearDown() override {
    m_log.SetEnable(false);
    CSingleton<CCrackProtocolSender>::RemoveInstance();
  }

  // A failed password line from the address 10.0.x.y of number `nAddress`.
  static std::string FailedLine(int nAddress) {
    return "Mar  5 10:01:02 host sshd[77]: Failed password for root from 10.0." +
           std::to_string(nAddress / 250) + "." + std::to_string(nAddress % 250 + 1) +
           " port 40000 ssh2\n";
  }
  static std::string OtherLine() {
    return "Mar  5 10:01:02 host CRON[78]: pam_unix(cron:session): session closed for user "
           "root\n";
  }

  // The lines taken by each of `nTicks` parse ticks.
  std::vector<long> LinesPerTick(int nTicks) {
    const std::string strContent = m_root.ReadFile(kSecure);
    auto linesBefore = [&strContent](long nPos) {
      return static_cast<long>(std::count(strContent.begin(), strContent.begin() + nPos, '\n'));
    };
    std::vector<long> vecTaken;
    for (int i = 0; i < nTicks; ++i) {
      long nBefore = m_pInfo->m_nFilePos;
      m_log.ParseRecord();
      vecTaken.push_back(linesBefore(m_pInfo->m_nFilePos) - linesBefore(nBefore));
    }
    return vecTaken;
  }

  CManualClockScope m_clock{1741168862};  // Mar  5 10:01:02 UTC
  CTempRoot m_root;
  CHostCapture m_capture;
  CSysLoginLog m_log;
  linked_ptr<CLoginFileMonitorInfo> m_pInfo;
  int m_nNext = 0;  // the next address number of FailedLine not used
};

TEST_F(SysLoginLogDrainTest, BacklogIsTakenUpToTheLineBoundOfATick) {
  ASSERT_EQ(100000, CSysLoginLog::kMaxLinesPerTick);
  struct stCase {
    int nFailures;
    int nOthers;  // after the failures
    std::vector<long> vecTaken;
  } const cases[] = {
      {30, 0, {30, 0}},
      {120, 0, {120, 0}},
      {5000, 0, {5000, 0}},
      // Time does not pass under the manual clock: only the bound stops a
      // tick.
      {2000, 98500, {100000, 500, 0}},
  };
  int nAddress = 0;
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.nFailures + c.nOthers);
    std::string strLines;
    for (int i = 0; i < c.nFailures; ++i) strLines += FailedLine(nAddress + i);
    for (int i = 0; i < c.nOthers; ++i) strLines += OtherLine();
    m_root.AppendFile(kSecure, strLines);
    m_capture.Clear();
    EXPECT_EQ(c.vecTaken, LinesPerTick(static_cast<int>(c.vecTaken.size())));
    // Every address counted once, each with its first warning.
    EXPECT_EQ(static_cast<size_t>(c.nFailures), m_capture.Bodies("T_MSG_WARN").size());
    nAddress += c.nFailures;
  }
}

TEST_F(SysLoginLogDrainTest, BacklogIsTakenUpToTheTimeBudgetOfATick) {
  ASSERT_EQ(50, CSysLoginLog::kDrainMsPerTick);
  // Every message takes the tick clock a millisecond further; one line in
  // ten makes one.
  GetMsgTransmitInstance()->SetSink(
      [](const std::string&, const std::string&) { vek::CClockControl::Advance(1); });
  std::string strLines;
  for (int i = 0; i < 2000; ++i) strLines += i % 10 == 9 ? FailedLine(i) : OtherLine();
  m_root.AppendFile(kSecure, strLines);
  // 50 ms are spent after 500 lines. Time spent within the first 50 lines
  // does not stop them.
  EXPECT_EQ((std::vector<long>{500, 500, 500, 500, 0}), LinesPerTick(5));
  GetMsgTransmitInstance()->SetSink(
      [](const std::string&, const std::string&) { vek::CClockControl::Advance(60); });
  strLines.clear();
  for (int i = 0; i < 100; ++i) strLines += FailedLine(2000 + i);
  m_root.AppendFile(kSecure, strLines);
  EXPECT_EQ((std::vector<long>{50, 50}), LinesPerTick(2));
}

// The files of one tick share its time: once the first has used it up, the
// second gets its usual step only, and the rest at the next tick.
TEST_F(SysLoginLogDrainTest, FilesOfATickShareItsTime) {
  const std::string kAuthLog = "/var/log/auth.log";
  m_root.WriteFile(kAuthLog, "");
  m_log.SetEnable(true);  // finds the second file, from its end
  linked_ptr<CLoginFileMonitorInfo> pAuth = m_log.GetMonitorFile(kAuthLog);
  ASSERT_TRUE(pAuth);
  GetMsgTransmitInstance()->SetSink(
      [](const std::string&, const std::string&) { vek::CClockControl::Advance(1); });
  // Failures from addresses new to the counting, each sending its first
  // warning.
  for (const std::string& strPath : {kAuthLog, std::string(kSecure)}) {
    std::string strLines;
    for (int i = 0; i < 600; ++i) strLines += i % 10 == 9 ? FailedLine(m_nNext++) : OtherLine();
    m_root.AppendFile(strPath, strLines);
  }
  // The lines of a file before a position in it.
  const std::string strAuth = m_root.ReadFile(kAuthLog);
  const std::string strSecure = m_root.ReadFile(kSecure);
  auto linesTaken = [](const std::string& strContent, long nPos) {
    return std::count(strContent.begin(), strContent.begin() + nPos, '\n');
  };
  std::vector<long> vecAuth, vecSecure;
  for (int i = 0; i < 3; ++i) {
    long nAuthBefore = pAuth->m_nFilePos;
    long nSecureBefore = m_pInfo->m_nFilePos;
    m_log.ParseRecord();
    vecAuth.push_back(linesTaken(strAuth, pAuth->m_nFilePos) - linesTaken(strAuth, nAuthBefore));
    vecSecure.push_back(linesTaken(strSecure, m_pInfo->m_nFilePos) -
                        linesTaken(strSecure, nSecureBefore));
  }
  // auth.log comes first: its 500 lines use the 50 ms, and secure gets its
  // 50; at the next tick the rest of auth.log takes 10 ms, and secure 400
  // lines in the other 40.
  EXPECT_EQ((std::vector<long>{500, 100, 0}), vecAuth);
  EXPECT_EQ((std::vector<long>{50, 400, 150}), vecSecure);
}

// After ticks that found nothing, whatever happens at the log is taken at
// the next tick: lines added, a rotation by renaming (lines added to the
// old file while the new one is empty, then to the new one), a copy and
// truncation, a deletion, and two renames between two ticks.
TEST_F(SysLoginLogDrainTest, ChangesAfterQuietTicksAreTakenAtTheNextTick) {
  int nAddress = 0;
  auto lines = [&nAddress](int nCount) {
    std::string strLines;
    for (int i = 0; i < nCount; ++i) strLines += FailedLine(nAddress++);
    return strLines;
  };
  const std::string kRotated = "/var/log/secure-20250305";
  struct stStep {
    const char* pszWhat;
    std::function<void()> change;
    int nTotal;  // warnings after the tick: one per line
  } const steps[] = {
      {"lines added", [&] { m_root.AppendFile(kSecure, lines(3)); }, 3},
      {"renamed, the writer still at the old file",
       [&] {
         m_root.Rename(kSecure, kRotated);
         m_root.AppendFile(kRotated, lines(2));
         m_root.WriteFile(kSecure, "");
       },
       5},
      {"added to the rotated file", [&] { m_root.AppendFile(kRotated, lines(1)); }, 6},
      {"the writer at the new file", [&] { m_root.AppendFile(kSecure, lines(1)); }, 7},
      {"copied and truncated",
       [&] {
         m_root.AppendFile(kSecure, lines(2));
         m_root.WriteFile("/var/log/secure.1", m_root.ReadFile(kSecure));
         m_root.WriteFile(kSecure, lines(1));
       },
       10},
      {"deleted and recreated",
       [&] {
         m_root.AppendFile(kSecure, lines(2));
         m_root.Remove(kSecure);
         m_root.WriteFile(kSecure, lines(1));
       },
       13},
      {"renamed twice, a file at the path in between",
       [&] {
         m_root.AppendFile(kSecure, lines(1));
         m_root.Rename(kSecure, "/var/log/secure.1");
         m_root.WriteFile(kSecure, lines(2));
         m_root.Rename("/var/log/secure.1", "/var/log/secure.2");
         m_root.Rename(kSecure, "/var/log/secure.1");
         m_root.WriteFile(kSecure, lines(1));
       },
       17},
  };
  for (const stStep& step : steps) {
    SCOPED_TRACE(step.pszWhat);
    for (int nTick = 0; nTick < 3; ++nTick) m_log.ParseRecord();
    step.change();
    m_log.ParseRecord();
    EXPECT_EQ(static_cast<size_t>(step.nTotal), m_capture.Bodies("T_MSG_WARN").size());
  }
}

// A log behind a symbolic link changes out of its directory's sight: it is
// looked at every tick, and what is written to the file it points at is
// taken, before and after the link is pointed elsewhere.
TEST_F(SysLoginLogDrainTest, LogBehindASymbolicLinkIsLookedAtEveryTick) {
  m_root.WriteFile("/srv/log/a", "");
  m_root.WriteFile("/srv/log/b", FailedLine(1));
  m_root.Remove(kSecure);
  ASSERT_EQ(0, symlink("/srv/log/a", m_root.RealPath(kSecure).c_str()));
  for (int nTick = 0; nTick < 3; ++nTick) m_log.ParseRecord();
  m_root.AppendFile("/srv/log/a", FailedLine(0));
  m_log.ParseRecord();
  EXPECT_EQ(1u, m_capture.Bodies("T_MSG_WARN").size());
  m_root.Remove(kSecure);
  ASSERT_EQ(0, symlink("../../srv/log/b", m_root.RealPath(kSecure).c_str()));
  m_log.ParseRecord();
  EXPECT_EQ(2u, m_capture.Bodies("T_MSG_WARN").size());
}

// What the source tells the engine after each tick: quiet, with the path
// watch's descriptor, only while nothing waits and every file is watched;
// never longer than the watch trusts itself or than the time left to the
// 12-minute check.
TEST_F(SysLoginLogDrainTest, QuietOnlyWhileEveryFileIsWatchedAndRead) {
  auto quiet = [this](long& nQuietMs) {
    std::vector<int> vecFds;
    nQuietMs = -1;
    bool bQuiet = m_log.GetQuietWait(vecFds, nQuietMs);
    EXPECT_EQ(bQuiet ? 1u : 0u, vecFds.size());
    if (bQuiet) {
      EXPECT_GE(vecFds[0], 0);
    }
    return bQuiet;
  };
  long nQuietMs = 0;
  m_log.ParseRecord();
  EXPECT_TRUE(quiet(nQuietMs));
  EXPECT_EQ(vek::CPathWatch::kMaxQuietMs, nQuietMs);
  m_clock.Advance(4000);
  EXPECT_TRUE(quiet(nQuietMs));
  EXPECT_EQ(vek::CPathWatch::kMaxQuietMs - 4000, nQuietMs);

  // Lines read: the next tick looks again.
  m_root.AppendFile(kSecure, FailedLine(0));
  EXPECT_TRUE(quiet(nQuietMs));  // what the watch reported is read by the tick
  m_log.ParseRecord();
  EXPECT_FALSE(quiet(nQuietMs));
  m_log.ParseRecord();
  EXPECT_TRUE(quiet(nQuietMs));

  // The 12-minute check, by the clock, comes first.
  m_clock.Advance(720000 - 4000 - 3000);
  m_log.ParseRecord();
  EXPECT_TRUE(quiet(nQuietMs));
  EXPECT_EQ(3000, nQuietMs);

  // A file that cannot be watched is looked at every tick.
  m_root.WriteFile("/srv/log/a", "");
  m_root.Remove(kSecure);
  ASSERT_EQ(0, symlink("/srv/log/a", m_root.RealPath(kSecure).c_str()));
  m_log.ParseRecord();
  m_log.ParseRecord();
  EXPECT_FALSE(quiet(nQuietMs));
}

// A rotation in the middle of a backlog: the rest of the old file and the
// new file's lines come in the same tick, each line once.
TEST_F(SysLoginLogDrainTest, RestOfARotatedFileAndTheNewFileAreReadInOneTick) {
  std::string strOld;
  for (int i = 0; i < 120; ++i) strOld += FailedLine(i);
  m_root.AppendFile(kSecure, strOld);
  std::filesystem::rename(m_root.RealPath(kSecure), m_root.RealPath("/var/log/secure-20250305"));
  std::string strNew;
  for (int i = 120; i < 150; ++i) strNew += FailedLine(i);
  m_root.WriteFile(kSecure, strNew);
  m_log.ParseRecord();
  EXPECT_EQ(static_cast<long>(strNew.size()), m_pInfo->m_nFilePos);
  EXPECT_EQ(150u, m_capture.Bodies("T_MSG_WARN").size());
  CSingleton<CCrackProtocolSender>::GetInstance()->OnReportTimer();
  EXPECT_EQ(150u, m_capture.Bodies("T_MSG_LOGIN_INFO").size());
  m_log.ParseRecord();
  EXPECT_EQ(150u, m_capture.Bodies("T_MSG_WARN").size());
}

}  // namespace
