#include "EventCheck/LoginFileTailer.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EventCheck/LoginFileMonitorInfo.h"
#include "support/HostCapture.h"
#include "support/TempRoot.h"

namespace {

const char kSecure[] = "/var/log/secure";
const char kRotated[] = "/var/log/secure.1";
const size_t kMaxLine = 1024;

// One monitored login log in a private root, read by tailers as the source's
// parse tick reads it.
class LoginFileTailerTest : public ::testing::Test {
 protected:
  LoginFileTailerTest() { m_info.m_strFilePath = kSecure; }

  // The lines one tailer gives until NextLine says false; m_bRestarted tells
  // whether it ended by a new start.
  std::vector<std::string> ReadOnce(size_t nMaxLine = kMaxLine) {
    CLoginFileTailer tailer(m_info, nMaxLine);
    std::vector<std::string> vecLines;
    std::string strLine = "stale";
    while (vecLines.size() < 100 && tailer.NextLine(strLine)) vecLines.push_back(strLine);
    EXPECT_EQ("", strLine);
    m_bRestarted = tailer.Restarted();
    return vecLines;
  }

  // Every line up to the end, with a new tailer after each new start.
  std::vector<std::string> Read() {
    std::vector<std::string> vecLines = ReadOnce();
    for (int nStarts = 0; m_bRestarted && nStarts < 3; ++nStarts) {
      std::vector<std::string> vecMore = ReadOnce();
      vecLines.insert(vecLines.end(), vecMore.begin(), vecMore.end());
    }
    EXPECT_FALSE(m_bRestarted) << "still starting anew";
    return vecLines;
  }

  // The tailer's log lines so far, each checked to be a warning or a record
  // of the source's tailing.
  std::vector<std::string> Logs() const {
    std::vector<std::string> vecTexts;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      EXPECT_EQ("EventCheck/SysLoginLog", line.strFile);
      EXPECT_TRUE(line.nLevel == 3 || line.nLevel == 4) << line.strText;
      vecTexts.push_back(line.strText);
    }
    return vecTexts;
  }

  // Whether the record counts its offset in the file now at `strPath`.
  bool Follows(const std::string& strPath) const {
    struct stat st;
    if (stat(m_root.RealPath(strPath).c_str(), &st) != 0) return false;
    return m_info.m_bIdentity && m_info.m_nInode == st.st_ino &&
           m_info.m_nDevice == static_cast<unsigned long>(st.st_dev);
  }

  long Size(const std::string& strPath) const {
    return static_cast<long>(std::filesystem::file_size(m_root.RealPath(strPath)));
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CLoginFileMonitorInfo m_info;
  bool m_bRestarted = false;
};

// Complete lines, without their line ends, each moving the offset just past
// it and the tail with it; a line still being written waits; one tailer
// reads no further than the file's size when it opened it.
TEST_F(LoginFileTailerTest, ReadsCompleteLinesAndMovesTheOffsetPastEach) {
  m_root.WriteFile(kSecure, "one\ntwo\r\nthr");
  {
    CLoginFileTailer tailer(m_info, kMaxLine);
    std::string strLine;
    ASSERT_TRUE(tailer.NextLine(strLine));
    EXPECT_EQ("one", strLine);
    EXPECT_EQ(4, m_info.m_nFilePos);
    EXPECT_EQ("one\n", m_info.m_strTail);
    EXPECT_TRUE(Follows(kSecure));
    ASSERT_TRUE(tailer.NextLine(strLine));
    EXPECT_EQ("two", strLine);
    EXPECT_EQ(9, m_info.m_nFilePos);
    EXPECT_EQ("one\ntwo\r\n", m_info.m_strTail);
    EXPECT_FALSE(tailer.NextLine(strLine));
    EXPECT_FALSE(tailer.Restarted());
    EXPECT_EQ(9, m_info.m_nFilePos);
  }

  m_root.AppendFile(kSecure, "ee\n");
  {
    CLoginFileTailer tailer(m_info, kMaxLine);
    std::string strLine;
    ASSERT_TRUE(tailer.NextLine(strLine));
    EXPECT_EQ("three", strLine);
    m_root.AppendFile(kSecure, "four\n" + std::string(99, 'x') + "\n");
    EXPECT_FALSE(tailer.NextLine(strLine));
  }
  EXPECT_EQ((std::vector<std::string>{"four", std::string(99, 'x')}), ReadOnce());
  EXPECT_EQ(Size(kSecure), m_info.m_nFilePos);
  EXPECT_EQ(std::string(63, 'x') + "\n", m_info.m_strTail);
  EXPECT_TRUE(ReadOnce().empty());
  EXPECT_FALSE(m_bRestarted);
  EXPECT_TRUE(Logs().empty());
  EXPECT_TRUE(m_capture.Notices().empty());
}

TEST_F(LoginFileTailerTest, LongLinesAreCutAndPassedWhole) {
  const size_t kMax = 16;
  struct stCase {
    size_t nLength;
    bool bLineEnd;
    bool bCut;
  } const cases[] = {
      {15, true, false},   // shorter
      {16, true, false},   // as long as a line may be
      {17, true, true},    // a byte longer
      {5000, true, true},  // much longer
      {16, false, false},  // unfinished: waits for its end
      {17, false, true},   // unfinished but too long already: handed out
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.nLength) + (c.bLineEnd ? " with a line end" : ""));
    m_root.WriteFile(kSecure, "");
    ASSERT_TRUE(CLoginFileTailer::StartAtEnd(m_info));
    m_capture.Clear();
    const std::string strLong(c.nLength, 'L');
    m_root.AppendFile(kSecure, strLong + (c.bLineEnd ? "\n" : ""));
    std::vector<std::string> vecLines = ReadOnce(kMax);
    if (!c.bLineEnd && !c.bCut) {
      EXPECT_TRUE(vecLines.empty());
      EXPECT_EQ(0, m_info.m_nFilePos);
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{strLong.substr(0, kMax)}, vecLines);
    EXPECT_EQ(Size(kSecure), m_info.m_nFilePos);
    if (c.bCut) {
      EXPECT_EQ(std::vector<std::string>{"log file /var/log/secure: line at offset 0 longer than "
                                         "16 bytes, cut"},
                Logs());
    } else {
      EXPECT_TRUE(Logs().empty());
    }
    m_root.AppendFile(kSecure, "\nnext\n");
    // The offset was past the whole line: what follows is a line of its own.
    EXPECT_EQ((std::vector<std::string>{"", "next"}), ReadOnce(kMax));
  }
}

// Each way a log is rotated, with two lines not yet read when it happens:
// what the file system still holds is read once, in order, then the new
// file's lines from its start. "b1" and "b2" are written to the path after
// the first read, as a writer that reopens its log does.
TEST_F(LoginFileTailerTest, RotationsReadTheRestOfTheOldFileThenTheNewOne) {
  auto rename = [this](const std::string& strFrom, const std::string& strTo) {
    std::filesystem::rename(m_root.RealPath(strFrom), m_root.RealPath(strTo));
  };
  std::unique_ptr<std::ifstream> pHeld;
  struct stCase {
    const char* pszKind;
    std::function<void()> rotate;
    std::vector<std::string> vecFirst;   // read after the rotation
    std::vector<std::string> vecSecond;  // read after b1 and b2 came
    std::vector<std::string> vecLogs;
    size_t nNotices;
  } const cases[] = {
      {"rename and create, the writer moves on later",
       [&] {
         rename(kSecure, kRotated);
         m_root.WriteFile(kSecure, "");
         m_root.AppendFile(kRotated, "a3\n");
       },
       {"a1", "a2", "a3"},
       {"b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file size change:13,6"},
       1},
      {"rename, the writer creates the new file",
       [&] { rename(kSecure, kRotated); },
       {"a1", "a2"},
       {"b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file size change:10,6"},
       1},
      {"rename and create, the writer already moved on",
       [&] {
         rename(kSecure, kRotated);
         m_root.WriteFile(kSecure, "a new file's first line\n");
       },
       {"a1", "a2", "a new file's first line"},
       {"b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file /var/log/secure replaced, read from its start"},
       0},
      {"copy, then truncate",
       [&] {
         m_root.WriteFile(kRotated, m_root.ReadFile(kSecure));
         std::filesystem::resize_file(m_root.RealPath(kSecure), 0);
       },
       {"a1", "a2"},
       {"b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file size change:10,6"},
       1},
      {"copy, truncate, and written past the offset before the read",
       [&] {
         m_root.WriteFile(kRotated, m_root.ReadFile(kSecure));
         m_root.WriteFile(kSecure, "n1\nn2\n");
       },
       {"a1", "a2", "n1", "n2"},
       {"b1", "b2"},
       {"log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
        "log file size change:10,6"},
       1},
      {"truncation: the unread lines go with it",
       [&] { std::filesystem::resize_file(m_root.RealPath(kSecure), 0); },
       {},
       {"b1", "b2"},
       {"log file size change:4,0"},
       0},
      {"rewrite in place: the unread lines go with it",
       [&] { m_root.WriteFile(kSecure, "rewritten\n"); },
       {"rewritten"},
       {"b1", "b2"},
       {"log file /var/log/secure rewritten, read from its start"},
       0},
      {"delete and create: the rest is read through the open file",
       [&] {
         // Held open, so the new file cannot take the old one's identity.
         pHeld.reset(new std::ifstream(m_root.RealPath(kSecure)));
         m_root.Remove(kSecure);
         m_root.WriteFile(kSecure, "");
       },
       {"a1", "a2"},
       {"b1", "b2"},
       {"log file /var/log/secure deleted, reading its rest", "log file size change:10,6"},
       1},
      {"delete",
       [&] {
         pHeld.reset(new std::ifstream(m_root.RealPath(kSecure)));
         m_root.Remove(kSecure);
       },
       {"a1", "a2"},
       {"b1", "b2"},
       {"log file /var/log/secure deleted, reading its rest", "log file size change:10,6"},
       1},
      {"moved to another directory",
       [&] {
         m_root.MakeDir("/var/log/old");
         rename(kSecure, "/var/log/old/secure");
       },
       {"a1", "a2"},
       {"b1", "b2"},
       {"log file /var/log/secure moved out of its directory, reading its rest",
        "log file size change:10,6"},
       1},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszKind);
    m_root.Remove("/var/log");
    m_root.WriteFile(kSecure, "old\n");
    m_info = CLoginFileMonitorInfo();
    m_info.m_strFilePath = kSecure;
    ASSERT_TRUE(CLoginFileTailer::StartAtEnd(m_info));
    m_root.AppendFile(kSecure, "a1\na2\n");
    m_capture.Clear();
    c.rotate();
    EXPECT_EQ(c.vecFirst, Read());
    m_root.AppendFile(kSecure, "b1\nb2\n");
    EXPECT_EQ(c.vecSecond, Read());
    EXPECT_EQ(c.vecLogs, Logs());
    EXPECT_EQ(c.nNotices, m_capture.Notices().size());
    for (const CHostCapture::stNotice& notice : m_capture.Notices()) {
      EXPECT_EQ("sys_log_file_size_change", notice.strName);
    }

    // Plain tailing of the new file from here on.
    m_capture.Clear();
    m_root.AppendFile(kSecure, "c1\n");
    EXPECT_EQ(std::vector<std::string>{"c1"}, Read());
    EXPECT_TRUE(Logs().empty());
    EXPECT_TRUE(m_info.m_strRotatedPath.empty());
    EXPECT_TRUE(Follows(kSecure));
    EXPECT_EQ(Size(kSecure), m_info.m_nFilePos);
    pHeld.reset();
  }
}

// While the old file is followed and the new one stays empty, the old one
// may be renamed again (a second rotation): it is found by its identity.
TEST_F(LoginFileTailerTest, FollowedFileRenamedAgainIsFoundByItsIdentity) {
  m_root.WriteFile(kSecure, "old\n");
  ASSERT_TRUE(CLoginFileTailer::StartAtEnd(m_info));
  m_root.AppendFile(kSecure, "a1\n");
  m_root.Rename(kSecure, kRotated);
  m_root.WriteFile(kSecure, "");
  EXPECT_EQ(std::vector<std::string>{"a1"}, Read());
  EXPECT_EQ(kRotated, m_info.m_strRotatedPath);

  m_root.AppendFile(kRotated, "a2\n");
  m_root.Rename(kRotated, "/var/log/secure.2");
  EXPECT_TRUE(CLoginFileTailer::NeedsRead(m_info));
  EXPECT_EQ(std::vector<std::string>{"a2"}, Read());
  EXPECT_EQ("/var/log/secure.2", m_info.m_strRotatedPath);
  EXPECT_TRUE(Follows("/var/log/secure.2"));
  EXPECT_EQ((std::vector<std::string>{
                "log file /var/log/secure rotated to /var/log/secure.1, reading its rest",
                "log file /var/log/secure rotated to /var/log/secure.2, reading its rest"}),
            Logs());
}

// Restarted tells a read that ended because the offset went back to the
// start of a new, shrunk or rewritten file from one that simply ended.
TEST_F(LoginFileTailerTest, RestartedTellsANewStartFromAnEnd) {
  struct stStep {
    const char* pszWhat;
    std::function<void()> change;
    bool bRestarted;
    long nPos;  // the offset after the read
  } const steps[] = {
      {"nothing there", [] {}, false, 0},
      {"a file of two lines", [&] { m_root.WriteFile(kSecure, "0123456789\nabc\n"); }, false, 15},
      {"nothing new", [] {}, false, 15},
      {"shrunk", [&] { m_root.WriteFile(kSecure, "short\n"); }, true, 0},
      {"read again from its start", [] {}, false, 6},
      {"rewritten past the offset", [&] { m_root.WriteFile(kSecure, "other text\n"); }, true, 0},
      {"read again from its start", [] {}, false, 11},
      {"grown", [&] { m_root.AppendFile(kSecure, "more\n"); }, false, 16},
      // Read to its end through the open file; the offset stays there.
      {"gone", [&] { m_root.Remove(kSecure); }, false, 16},
  };
  for (const stStep& step : steps) {
    SCOPED_TRACE(step.pszWhat);
    step.change();
    ReadOnce();
    EXPECT_EQ(step.bRestarted, m_bRestarted);
    EXPECT_EQ(step.nPos, m_info.m_nFilePos);
  }
}

// Where monitoring starts: at the end of the file at the path, whose
// identity and last bytes it takes; nothing changes while none is there.
TEST_F(LoginFileTailerTest, StartAtEndSkipsWhatTheFileHolds) {
  m_info.m_nFilePos = 7;
  EXPECT_FALSE(CLoginFileTailer::StartAtEnd(m_info));
  EXPECT_EQ(7, m_info.m_nFilePos);
  EXPECT_FALSE(m_info.m_bIdentity);

  m_root.MakeDir(kSecure);
  EXPECT_FALSE(CLoginFileTailer::StartAtEnd(m_info));
  EXPECT_FALSE(CLoginFileTailer::StartAtEnd(m_info));
  EXPECT_EQ(7, m_info.m_nFilePos);
  EXPECT_EQ(std::vector<std::string>{"log file /var/log/secure is not a regular file, skipped"},
            Logs());
  m_root.Remove(kSecure);

  const std::string strContent = std::string(100, 'x') + "\nlast line\n";
  m_root.WriteFile(kSecure, strContent);
  m_info.m_strRotatedPath = kRotated;
  EXPECT_TRUE(CLoginFileTailer::StartAtEnd(m_info));
  EXPECT_EQ(111, m_info.m_nFilePos);
  EXPECT_TRUE(Follows(kSecure));
  EXPECT_EQ(strContent.substr(strContent.size() - 64), m_info.m_strTail);
  EXPECT_TRUE(m_info.m_strRotatedPath.empty());
  EXPECT_TRUE(ReadOnce().empty());
  m_root.AppendFile(kSecure, "new\n");
  EXPECT_EQ(std::vector<std::string>{"new"}, ReadOnce());
}

// SkipToEnd (lines written while the source is off) leaves a record that is
// at the end of the file at its path as it is, and otherwise starts at the
// end of what is there now.
TEST_F(LoginFileTailerTest, SkipToEndSkipsOnlyWhatIsNotRead) {
  m_root.WriteFile(kSecure, "old\n");
  ASSERT_TRUE(CLoginFileTailer::StartAtEnd(m_info));
  m_info.m_strTail = "as it was";
  CLoginFileTailer::SkipToEnd(m_info);
  EXPECT_EQ("as it was", m_info.m_strTail);
  EXPECT_EQ(4, m_info.m_nFilePos);

  m_root.AppendFile(kSecure, "skipped\n");
  CLoginFileTailer::SkipToEnd(m_info);
  EXPECT_EQ(12, m_info.m_nFilePos);
  EXPECT_EQ("old\nskipped\n", m_info.m_strTail);

  // Replaced: the old file's rest and the new file's lines are skipped.
  m_root.AppendFile(kSecure, "skipped too\n");
  m_root.Rename(kSecure, kRotated);
  m_root.WriteFile(kSecure, "new, skipped\n");
  CLoginFileTailer::SkipToEnd(m_info);
  EXPECT_TRUE(Follows(kSecure));
  EXPECT_EQ(13, m_info.m_nFilePos);
  EXPECT_TRUE(ReadOnce().empty());

  // While a rotated file is followed: the file at the path is taken.
  m_root.AppendFile(kSecure, "unread\n");
  m_root.Rename(kSecure, "/var/log/secure.2");
  m_root.WriteFile(kSecure, "");
  ReadOnce();
  ASSERT_EQ("/var/log/secure.2", m_info.m_strRotatedPath);
  m_root.AppendFile("/var/log/secure.2", "skipped\n");
  CLoginFileTailer::SkipToEnd(m_info);
  EXPECT_TRUE(m_info.m_strRotatedPath.empty());
  EXPECT_TRUE(Follows(kSecure));
  EXPECT_EQ(0, m_info.m_nFilePos);

  // Nothing at the path: nothing changes.
  m_root.Remove(kSecure);
  CLoginFileTailer::SkipToEnd(m_info);
  EXPECT_TRUE(m_info.m_bIdentity);
  m_root.AppendFile(kSecure, "read\n");
  EXPECT_EQ(std::vector<std::string>{"read"}, Read());
}

// NeedsRead answers from status queries alone whether a read would do
// anything: it is false only where a read would find nothing.
TEST_F(LoginFileTailerTest, HasWorkSaysWhetherAReadWouldFindAnything) {
  struct stStep {
    const char* pszWhat;
    std::function<void()> change;
    bool bWork;
  } const steps[] = {
      {"nothing ever there", [] {}, false},
      {"a file appears", [&] { m_root.WriteFile(kSecure, "a\n"); }, true},
      {"read to its end", [] {}, false},
      {"grown", [&] { m_root.AppendFile(kSecure, "b\n"); }, true},
      {"shrunk", [&] { m_root.WriteFile(kSecure, ""); }, true},
      {"gone after it was seen", [&] { m_root.Remove(kSecure); }, true},
      {"gone and looked for", [] {}, false},
      {"a directory at the path", [&] { m_root.MakeDir(kSecure); }, false},
      {"a file again",
       [&] {
         m_root.Remove(kSecure);
         m_root.WriteFile(kSecure, "c\n");
       },
       true},
      {"renamed, a new empty file at the path",
       [&] {
         m_root.AppendFile(kSecure, "d\n");
         m_root.Rename(kSecure, kRotated);
         m_root.WriteFile(kSecure, "");
       },
       true},
      {"the rotated file read to its end, the new one empty", [] {}, false},
      {"the rotated file grown", [&] { m_root.AppendFile(kRotated, "e\n"); }, true},
      {"the new file written", [&] { m_root.AppendFile(kSecure, "f\n"); }, true},
      {"back at the path", [] {}, false},
  };
  for (const stStep& step : steps) {
    SCOPED_TRACE(step.pszWhat);
    step.change();
    EXPECT_EQ(step.bWork, CLoginFileTailer::NeedsRead(m_info));
    Read();
    EXPECT_FALSE(CLoginFileTailer::NeedsRead(m_info));
  }
  EXPECT_EQ(1u, m_capture.CountLogs("is not a regular file, skipped"));
}

}  // namespace
