#include "vek/FileLineReader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempRoot.h"
#include "vek/FileCom.h"

// The largest single allocation of this test binary, to show that the reader's
// memory stays bounded whatever one line holds.
static std::atomic<size_t> g_nLargestAllocation{0};

void* operator new(size_t nSize) {
  size_t nLargest = g_nLargestAllocation.load(std::memory_order_relaxed);
  while (nSize > nLargest && !g_nLargestAllocation.compare_exchange_weak(nLargest, nSize)) {
  }
  void* p = malloc(nSize == 0 ? 1 : nSize);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Not inlined, so the compiler does not pair callers' new with free().
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }

namespace {

using LineList = std::vector<std::pair<std::string, long>>;

class FileLineReaderTest : public ::testing::Test {
 protected:
  // Every line readLine gives from `nPos` on, each with the position after
  // it. m_nEndPos is the position once readLine has returned false.
  LineList ReadFrom(long nPos, size_t nMaxLength = 0) {
    LineList lines;
    vek::CFileCom file(m_strPath);
    EXPECT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
    EXPECT_TRUE(file.seek(nPos, vek::CFileCom::FileComSeekBegin));
    vek::CFileLineReader reader(file);
    reader.SetMaxLineLength(nMaxLength);
    std::string strLine = "left over";
    while (reader.readLine(strLine)) {
      lines.push_back({strLine, file.pos()});
      strLine = "left over";
    }
    EXPECT_EQ("", strLine);
    m_nEndPos = file.pos();
    return lines;
  }

  CTempRoot m_root;
  const std::string m_strPath = "/var/log/secure";
  long m_nEndPos = -1;
};

struct stReadCase {
  std::string strContent;
  LineList lines;
  long nEndPos;
};

TEST_F(FileLineReaderTest, PositionIsJustPastEachLine) {
  const std::string strA(8191, 'a');
  const std::string strC(8192, 'c');
  const std::string strD(20000, 'd');
  const stReadCase cases[] = {
      {"a\nbb\n", {{"a", 2}, {"bb", 5}}, 5},
      {"a\r\nb\r\n", {{"a", 3}, {"b", 6}}, 6},
      {"\n\r\n\n", {{"", 1}, {"", 3}, {"", 4}}, 4},
      {"x\ry\n\r", {{"x\ry", 4}}, 4},
      {"one\ntw", {{"one", 4}}, 4},
      {"no line end", {}, 0},
      {"", {}, 0},
      // A run of NUL bytes is no line and ends the line before it.
      {std::string("nul\0byte\n", 9), {{"nul", 3}, {"byte", 9}}, 9},
      {std::string("\0\0\0a\n", 5), {{"a", 5}}, 5},
      {std::string("ab\0\0\0\ncd\n\0", 10), {{"ab", 2}, {"cd", 9}}, 10},
      {std::string("\0\r\n\0\n\n", 6), {{"", 6}}, 6},
      {std::string("a\n\0\0\0", 5), {{"a", 2}}, 5},
      {std::string("half\0\0", 6), {{"half", 4}}, 6},
      // "\r" ends the first 8 KiB chunk, "\n" starts the next one.
      {strA + "\r\nb\n", {{strA, 8193}, {"b", 8195}}, 8195},
      {strC + "\n", {{strC, 8193}}, 8193},
      {strD + "\nz\n", {{strD, 20001}, {"z", 20003}}, 20003},
  };
  for (const stReadCase& c : cases) {
    SCOPED_TRACE(c.strContent.substr(0, 20));
    m_root.WriteFile(m_strPath, c.strContent);
    EXPECT_EQ(c.lines, ReadFrom(0));
    EXPECT_EQ(c.nEndPos, m_nEndPos);
  }
}

TEST_F(FileLineReaderTest, UnterminatedLineIsReadOnceCompleted) {
  m_root.WriteFile(m_strPath, "one\ntw");
  EXPECT_EQ((LineList{{"one", 4}}), ReadFrom(0));
  EXPECT_EQ(4, m_nEndPos);
  EXPECT_EQ(LineList{}, ReadFrom(4));
  EXPECT_EQ(4, m_nEndPos);

  m_root.AppendFile(m_strPath, "o\r\nthree");
  EXPECT_EQ((LineList{{"two", 9}}), ReadFrom(4));
  EXPECT_EQ(9, m_nEndPos);
}

struct stCutCase {
  std::string strContent;
  LineList lines;
  long nEndPos;
};

TEST_F(FileLineReaderTest, MaxLengthCutsLongLines) {
  const stCutCase cases[] = {
      {"0123456789\r\n", {{"0123456789", 12}}, 12},
      {"0123456789A\nnext\n", {{"0123456789", 12}, {"next", 17}}, 17},
      {"0123456789ABCDEF\r\n", {{"0123456789", 18}}, 18},
      // Unterminated: kept for later while it fits, handed out once longer.
      {"0123456789", {}, 0},
      {"0123456789AB", {{"0123456789", 12}}, 12},
  };
  for (const stCutCase& c : cases) {
    SCOPED_TRACE(c.strContent);
    m_root.WriteFile(m_strPath, c.strContent);
    EXPECT_EQ(c.lines, ReadFrom(0, 10));
    EXPECT_EQ(c.nEndPos, m_nEndPos);
  }
}

TEST_F(FileLineReaderTest, HugeLineIsCutAndSkippedWhole) {
  std::string strLong;
  for (int i = 0; i < 200 * 1024; ++i) strLong += static_cast<char>('a' + i % 26);
  m_root.WriteFile(m_strPath, strLong + "\nnext\n");
  LineList lines = ReadFrom(0, 64 * 1024);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(strLong.substr(0, 64 * 1024), lines[0].first);
  EXPECT_EQ(200 * 1024 + 1, lines[0].second);
  EXPECT_EQ((std::pair<std::string, long>{"next", 200 * 1024 + 6}), lines[1]);
}

// NUL bytes that the file system holds as data are read a block at a time,
// a bounded share of them per call, in bounded memory.
TEST_F(FileLineReaderTest, NulRunsAreReadInBoundedSharesAndMemory) {
  const long kRun = 40L * 1024 * 1024;
  const long kShare = vek::CFileLineReader::kMaxNulBytesRead;
  ASSERT_LT(2 * kShare, kRun);
  m_root.WriteFile(m_strPath, std::string(static_cast<size_t>(kRun), '\0') + "after\n");
  vek::CFileCom file(m_strPath);
  ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
  vek::CFileLineReader reader(file);
  reader.SetMaxLineLength(64 * 1024);
  std::string strLine;
  g_nLargestAllocation = 0;
  long nCalls = 0;
  long nSkipped = 0;
  while (!reader.readLine(strLine)) {
    ++nCalls;
    ASSERT_TRUE(reader.nulRunGoesOn()) << nCalls;
    // A share, give or take the block it ends in.
    EXPECT_GE(reader.nulBytesSkipped(), kShare);
    EXPECT_LE(reader.nulBytesSkipped(), kShare + 128 * 1024);
    nSkipped += reader.nulBytesSkipped();
    EXPECT_EQ(nSkipped, file.pos());
    ASSERT_LT(nCalls, 4);
  }
  EXPECT_EQ(2, nCalls);
  EXPECT_EQ("after", strLine);
  EXPECT_EQ(kRun - nSkipped, reader.nulBytesSkipped());
  EXPECT_FALSE(reader.nulRunGoesOn());
  EXPECT_EQ(kRun + 6, file.pos());
  EXPECT_LT(g_nLargestAllocation.load(), 1024u * 1024u);
  EXPECT_FALSE(reader.readLine(strLine));
  EXPECT_EQ(kRun + 6, file.pos());
}

// A hole of a TiB between two lines, and one at the end: passed over
// without reading it.
TEST_F(FileLineReaderTest, HolesAreSkippedUnread) {
  const long kHole = 1L << 40;
  const std::string strFirst = "Mar  5 10:01:02 host sshd[7]: first\n";
  const std::string strSecond = "Mar  5 10:01:03 host sshd[7]: second\n";
  m_root.WriteFile(m_strPath, strFirst);
  const std::string strReal = m_root.RealPath(m_strPath);
  int nFd = open(strReal.c_str(), O_WRONLY);
  ASSERT_GE(nFd, 0);
  const long nSecondAt = static_cast<long>(strFirst.size()) + kHole;
  ASSERT_EQ(static_cast<ssize_t>(strSecond.size()),
            pwrite(nFd, strSecond.data(), strSecond.size(), nSecondAt));
  const long nEnd = nSecondAt + static_cast<long>(strSecond.size()) + kHole;
  ASSERT_EQ(0, ftruncate(nFd, nEnd));
  close(nFd);

  vek::CFileCom file(m_strPath);
  ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
  if (file.nextData(1 << 20) < nSecondAt - 65536) {
    GTEST_SKIP() << "the file system of " << strReal << " does not report holes";
  }
  vek::CFileLineReader reader(file);
  std::string strLine;
  ASSERT_TRUE(reader.readLine(strLine));
  EXPECT_EQ(strFirst.substr(0, strFirst.size() - 1), strLine);
  EXPECT_EQ(0, reader.nulBytesSkipped());
  ASSERT_TRUE(reader.readLine(strLine));
  EXPECT_EQ(strSecond.substr(0, strSecond.size() - 1), strLine);
  EXPECT_EQ(kHole, reader.nulBytesSkipped());
  EXPECT_EQ(nSecondAt + static_cast<long>(strSecond.size()), file.pos());
  EXPECT_FALSE(reader.readLine(strLine));
  EXPECT_FALSE(reader.nulRunGoesOn());
  EXPECT_EQ(kHole, reader.nulBytesSkipped());
  EXPECT_EQ(nEnd, file.pos());
  // A few blocks around each line, not the holes.
  EXPECT_LT(file.bytesRead(), 1024 * 1024);
  EXPECT_LT(file.readCalls(), 20);
}

// One reader for many lines reads no further than the end it is given, and
// knows the bytes just before its position, also across its blocks.
TEST_F(FileLineReaderTest, GivenEndBoundsTheReadAndBytesBeforeThePositionAreAtHand) {
  std::string strContent;
  for (int i = 0; i < 3000; ++i) strContent += "line number " + std::to_string(i) + "\n";
  m_root.WriteFile(m_strPath, strContent + "past the end\n");
  vek::CFileCom file(m_strPath);
  ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
  vek::CFileLineReader reader(file);
  reader.SetEndOfFile(static_cast<long>(strContent.size()));
  std::string strBytes;
  EXPECT_TRUE(reader.bytesBefore(10, strBytes));
  EXPECT_EQ("", strBytes);
  std::string strLine;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(reader.readLine(strLine)) << i;
    ASSERT_EQ("line number " + std::to_string(i), strLine);
    ASSERT_TRUE(reader.bytesBefore(64, strBytes));
    long nPos = file.pos();
    ASSERT_EQ(strContent.substr(nPos < 64 ? 0 : nPos - 64, nPos < 64 ? nPos : 64), strBytes) << i;
    EXPECT_FALSE(reader.lastLineCut());
  }
  EXPECT_FALSE(reader.readLine(strLine));
  EXPECT_EQ(static_cast<long>(strContent.size()), file.pos());
  // More than it keeps: read from the file, the position unmoved.
  ASSERT_TRUE(reader.bytesBefore(100, strBytes));
  EXPECT_EQ(strContent.substr(strContent.size() - 100), strBytes);
  EXPECT_EQ(static_cast<long>(strContent.size()), file.pos());
}

TEST_F(FileLineReaderTest, ClosedFileGivesNoLine) {
  vek::CFileCom file(m_strPath);
  vek::CFileLineReader reader(file);
  std::string strLine = "x";
  EXPECT_FALSE(reader.readLine(strLine));
  EXPECT_EQ("", strLine);
}

}  // namespace
