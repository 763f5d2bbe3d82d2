#include "EventCheck/SysLoginLog.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostCapture.h"
#include "support/TempRoot.h"

namespace {

const char kSecure[] = "/var/log/secure";

// Tailing of one login log: where monitoring starts, how lines are taken and
// how a file that shrank or was replaced is followed.
class SysLoginLogTailTest : public ::testing::Test {
 protected:
  // Puts the file under monitoring and returns a record at the position the
  // source gave it.
  linked_ptr<CLoginFileMonitorInfo> Monitor(const std::string& strPath) {
    m_log.AddMonitorFile(strPath);
    linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
    pInfo->m_strFilePath = strPath;
    pInfo->m_nFilePos = m_log.GetMonitorFilePositions()[strPath];
    return pInfo;
  }

  // Every line GetLine gives until it returns false; a reader that never
  // reaches the end stops at 100 lines.
  std::vector<std::string> ReadAll(linked_ptr<CLoginFileMonitorInfo>& pInfo) {
    std::vector<std::string> vecLines;
    std::string strLine;
    while (vecLines.size() < 100 && m_log.GetLine(pInfo, strLine)) {
      vecLines.push_back(strLine);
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
  ASSERT_TRUE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ("first new", strLine);
  EXPECT_EQ(1010, pInfo->m_nFilePos);
  strLine.clear();
  ASSERT_TRUE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ("second new", strLine);
  EXPECT_EQ(1021, pInfo->m_nFilePos);
}

TEST_F(SysLoginLogTailTest, EndOfFileLeavesTheOffset) {
  m_root.WriteFile(kSecure, "old\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  std::string strLine;
  EXPECT_FALSE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ(4, pInfo->m_nFilePos);

  // A line still being written is left until its line end arrives.
  m_root.AppendFile(kSecure, "half");
  EXPECT_FALSE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ(4, pInfo->m_nFilePos);
  m_root.AppendFile(kSecure, " done\r\n");
  ASSERT_TRUE(m_log.GetLine(pInfo, strLine));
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
  EXPECT_FALSE(m_log.GetLine(pInfo, strLine));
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
  EXPECT_FALSE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ(0, pInfo->m_nFilePos);
  ExpectOneLog(3, "log file size change:40,0");
  EXPECT_TRUE(m_capture.Notices().empty());

  m_root.AppendFile(kSecure, "after rotation\n");
  EXPECT_EQ((std::vector<std::string>{"after rotation"}), ReadAll(pInfo));
}

TEST_F(SysLoginLogTailTest, ShorterReplacementSkipsWhatItHolds) {
  m_root.WriteFile(kSecure, std::string(99, 'o') + "\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  m_capture.Clear();

  m_root.WriteFile(kSecure, "skipped one\nskipped two\n");
  std::string strLine;
  EXPECT_FALSE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ(24, pInfo->m_nFilePos);
  ExpectOneLog(3, "log file size change:100,24");
  std::vector<CHostCapture::stNotice> vecNotices = m_capture.Notices();
  ASSERT_EQ(1u, vecNotices.size());
  EXPECT_EQ("sys_log_file_size_change", vecNotices[0].strName);
  EXPECT_EQ(1u, vecNotices[0].nCode);
  EXPECT_TRUE(vecNotices[0].bFlag1);
  EXPECT_FALSE(vecNotices[0].bFlag2);

  m_root.AppendFile(kSecure, "appended\n");
  EXPECT_EQ((std::vector<std::string>{"appended"}), ReadAll(pInfo));
  EXPECT_EQ(1u, m_capture.Notices().size());
}

TEST_F(SysLoginLogTailTest, LongerReplacementIsReadOnFromTheOldOffset) {
  m_root.WriteFile(kSecure, "12345\n");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  m_capture.Clear();
  m_root.WriteFile(kSecure, "abcdefghij\nnext\n");
  EXPECT_EQ((std::vector<std::string>{"ghij", "next"}), ReadAll(pInfo));
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(m_capture.Notices().empty());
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

    std::string strLine;
    ASSERT_TRUE(m_log.GetLine(pInfo, strLine));
    EXPECT_EQ(strLong.substr(0, kMax), strLine);
    EXPECT_EQ(static_cast<long>(nLength + 1), pInfo->m_nFilePos);
    strLine.clear();
    ASSERT_TRUE(m_log.GetLine(pInfo, strLine));
    EXPECT_EQ("short", strLine);
  }
}

TEST_F(SysLoginLogTailTest, FileOfNulBytesWithoutLineEnd) {
  linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
  pInfo->m_strFilePath = kSecure;
  std::string strLine;

  // Short: waits for its line end like any unfinished line.
  m_root.WriteFile(kSecure, std::string(1000, '\0'));
  EXPECT_FALSE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ(0, pInfo->m_nFilePos);

  // Longer than a line may be: its start is handed out and the offset moves
  // to the end of the file, so the reader neither stalls nor grows.
  m_root.WriteFile(kSecure, std::string(200 * 1024, '\0'));
  ASSERT_TRUE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ(std::string(CSysLoginLog::kMaxLineLength, '\0'), strLine);
  EXPECT_EQ(200 * 1024, pInfo->m_nFilePos);
  strLine.clear();
  EXPECT_FALSE(m_log.GetLine(pInfo, strLine));
  EXPECT_EQ(200 * 1024, pInfo->m_nFilePos);

  m_root.AppendFile(kSecure, std::string(10, '\0') + "\nreal line\n");
  EXPECT_EQ((std::vector<std::string>{std::string(10, '\0'), "real line"}), ReadAll(pInfo));
}

TEST_F(SysLoginLogTailTest, NoDescriptorIsKeptOpen) {
  auto countFds = [] {
    size_t nCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)entry;
      ++nCount;
    }
    return nCount;
  };
  m_root.WriteFile(kSecure, "");
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  linked_ptr<CLoginFileMonitorInfo> pMissing = Monitor("/var/log/auth.log");
  const size_t nBefore = countFds();
  std::string strLine;
  for (int i = 0; i < 300; ++i) {
    m_root.AppendFile(kSecure, "line " + std::to_string(i) + "\n");
    if (i % 7 == 0) m_root.AppendFile(kSecure, "unfinished");
    if (i % 50 == 49) m_root.WriteFile(kSecure, "shrunk\n");
    ReadAll(pInfo);
    EXPECT_FALSE(m_log.GetLine(pMissing, strLine));
  }
  EXPECT_EQ(nBefore, countFds());
}

}  // namespace

namespace {

// A named pipe or a device at a log's path yields nothing and never blocks
// the tick: opening a pipe without a writer would wait, and a device would
// be read for ever.
TEST_F(SysLoginLogTailTest, PipesAndDevicesAtTheLogPathGiveNothing) {
  m_root.MakeDir("/var/log");
  ASSERT_EQ(0, mkfifo(m_root.RealPath(kSecure).c_str(), 0600));
  linked_ptr<CLoginFileMonitorInfo> pInfo = Monitor(kSecure);
  EXPECT_TRUE(ReadAll(pInfo).empty());

  std::filesystem::create_symlink("/dev/zero", m_root.RealPath("/var/log/auth.log"));
  linked_ptr<CLoginFileMonitorInfo> pZero = Monitor("/var/log/auth.log");
  EXPECT_TRUE(ReadAll(pZero).empty());
  EXPECT_EQ(0, pZero->m_nFilePos);
}

}  // namespace
