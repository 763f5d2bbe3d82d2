#include "LineWriter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

// `nCount` lines of `nLength` bytes each, the line end included, numbered
// from `nFirst` so that order and losses show.
std::string NumberedLines(int nFirst, int nCount, size_t nLength) {
  std::string strLines;
  for (int i = nFirst; i < nFirst + nCount; ++i) {
    std::string strLine = "line " + std::to_string(i) + " ";
    strLine.resize(nLength - 1, 'x');
    strLines += strLine + "\n";
  }
  return strLines;
}

// Every line whole and in order: "line N xxx...", N counting up.
void ExpectWholeNumberedLines(const std::string& strText, size_t nLength) {
  ASSERT_TRUE(strText.empty() || strText.back() == '\n') << "cut at the end";
  long nLast = -1;
  for (const std::string& strLine : Lines(strText)) {
    ASSERT_EQ(nLength - 1, strLine.size()) << strLine.substr(0, 40);
    ASSERT_EQ(0u, strLine.rfind("line ", 0)) << strLine.substr(0, 40);
    long nNumber = std::stol(strLine.substr(5));
    EXPECT_LT(nLast, nNumber);
    nLast = nNumber;
  }
}

std::vector<std::string> Notes(CLineWriter& writer) {
  std::vector<std::string> vecNotes;
  writer.TakeNotes(vecNotes);
  return vecNotes;
}

// Reads what the pipe holds now.
std::string ReadAvailable(int nFd) {
  std::string strText;
  char szBuffer[65536];
  for (;;) {
    ssize_t nRead = read(nFd, szBuffer, sizeof(szBuffer));
    if (nRead <= 0) break;
    strText.append(szBuffer, static_cast<size_t>(nRead));
  }
  return strText;
}

class LineWriterTest : public ::testing::Test {
 protected:
  // As in crackhost: a reader that has gone is an error of the write.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }

  // A named pipe in the test's directory; returns its path.
  std::string MakeFifo(const std::string& strName) {
    std::string strPath = m_dir.RealPath("/" + strName);
    EXPECT_EQ(0, mkfifo(strPath.c_str(), 0600));
    return strPath;
  }

  CTempRoot m_dir;
};

struct stCutCase {
  const char* pszBefore;  // the file before the writer opens it
  const char* pszAfter;   // after one line is written
};

// A file that ends inside a line (a cut left by an earlier run) gets a line
// end before the first line; any other file is appended to as it is.
TEST_F(LineWriterTest, StartAfterACutFileBeginsOnANewLine) {
  const stCutCase cases[] = {
      {"", "new\n"},
      {"old\n", "old\nnew\n"},
      {"{\"type\":\"T_MSG_WA", "{\"type\":\"T_MSG_WA\nnew\n"},
  };
  int nCase = 0;
  for (const stCutCase& c : cases) {
    SCOPED_TRACE(c.pszBefore);
    std::string strPath = "/cut" + std::to_string(nCase++);
    m_dir.WriteFile(strPath, c.pszBefore);
    CLineWriter writer;
    std::string strError;
    ASSERT_TRUE(writer.Open(m_dir.RealPath(strPath), -1, "output file", strError)) << strError;
    std::string strLines = "new\n";
    writer.Take(strLines);
    writer.Write();
    EXPECT_EQ(c.pszAfter, m_dir.ReadFile(strPath));
    EXPECT_FALSE(writer.HasBacklog());
  }
}

// A regular file that takes part of a write (here the file size limit, as
// a full disk does) is cut back to its last whole line; the rest waits, is
// noted once, and is written whole once the file takes it again.
TEST_F(LineWriterTest, FileThatTakesPartOfAWriteKeepsWholeLines) {
  const size_t kLength = 300;
  std::string strPath = m_dir.RealPath("/full");
  CLineWriter writer;
  std::string strError;
  ASSERT_TRUE(writer.Open(strPath, -1, "output file", strError)) << strError;

  struct rlimit before;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  struct rlimit limit = before;
  limit.rlim_cur = 1000;
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  std::string strLines = NumberedLines(0, 5, kLength);
  writer.Take(strLines);
  writer.Write();
  writer.Write();  // retried, noted no more
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
  signal(SIGXFSZ, previous);

  EXPECT_EQ(NumberedLines(0, 3, kLength), m_dir.ReadFile("/full"));
  EXPECT_TRUE(writer.IsFailing());
  EXPECT_FALSE(writer.IsAwaited());
  EXPECT_EQ(std::vector<std::string>{"cannot write output file: it takes only part of a line (a "
                                     "full disk or a file size limit); lines wait (at most 4 MiB) "
                                     "and are written once it takes them"},
            Notes(writer));

  writer.Write();
  EXPECT_EQ(NumberedLines(0, 5, kLength), m_dir.ReadFile("/full"));
  EXPECT_FALSE(writer.IsFailing());
  EXPECT_EQ(std::vector<std::string>{"output file takes lines again"}, Notes(writer));
  EXPECT_EQ(0, writer.DroppedLines());
}

// A reader that stops reading costs the writer nothing: whole lines in
// the pipe, the newest lines beyond the backlog limit dropped and counted,
// the rest written in order once the reader reads again. The descriptor
// the writer was given stays blocking: only its own is not.
TEST_F(LineWriterTest, StalledPipeKeepsABoundedBacklogOfWholeLines) {
  int nPipe[2];
  ASSERT_EQ(0, pipe2(nPipe, O_CLOEXEC));
  fcntl(nPipe[0], F_SETPIPE_SZ, 4096);
  CLineWriter writer;
  std::string strError;
  ASSERT_TRUE(writer.Open("", nPipe[1], "standard output", strError)) << strError;
  EXPECT_EQ(0, fcntl(nPipe[1], F_GETFL) & O_NONBLOCK);
  writer.SetBacklogLimit(20000, false);

  // Lines of 100 bytes, and one longer than a pipe takes whole.
  const size_t kLength = 100;
  int nTaken = 0;
  for (int nBatch = 0; nBatch < 10; ++nBatch) {
    std::string strLines = NumberedLines(nTaken, 100, kLength);
    nTaken += 100;
    writer.Take(strLines);
    writer.Write();
  }
  EXPECT_TRUE(writer.IsAwaited());
  EXPECT_LT(0, writer.DroppedLines());
  EXPECT_EQ(std::vector<std::string>{"1 MiB of lines wait for standard output; newer lines are "
                                     "dropped until it takes them"},
            Notes(writer));

  std::string strRead;
  fcntl(nPipe[0], F_SETFL, O_NONBLOCK);
  for (int i = 0; i < 100 && writer.HasBacklog(); ++i) {
    strRead += ReadAvailable(nPipe[0]);
    writer.Write();
  }
  strRead += ReadAvailable(nPipe[0]);
  EXPECT_FALSE(writer.HasBacklog());
  ExpectWholeNumberedLines(strRead, kLength);
  EXPECT_EQ(static_cast<size_t>(nTaken - writer.DroppedLines()), Lines(strRead).size());
  EXPECT_EQ(std::vector<std::string>{"standard output takes lines again; " +
                                     std::to_string(writer.DroppedLines()) + " lines were dropped"},
            Notes(writer));

  // Once the reader has gone, lines are dropped, counted, and noted once.
  close(nPipe[0]);
  std::string strLines = NumberedLines(0, 3, kLength);
  long long nBefore = writer.DroppedLines();
  writer.Take(strLines);
  writer.Write();
  EXPECT_TRUE(writer.IsFailing());
  EXPECT_EQ(nBefore + 3, writer.DroppedLines());
  EXPECT_EQ(
      std::vector<std::string>{"the reader of standard output has gone; its lines are dropped"},
      Notes(writer));
  writer.Drain(0);
  EXPECT_EQ(std::vector<std::string>{"3 lines were dropped (standard output did not take them "
                                     "before the stop)"},
            Notes(writer));
  close(nPipe[1]);
}

// A line longer than a pipe takes whole may go in parts; its rest goes
// before anything else.
TEST_F(LineWriterTest, LongLineToAPipeIsFinishedFirst) {
  int nPipe[2];
  ASSERT_EQ(0, pipe2(nPipe, O_CLOEXEC | O_NONBLOCK));
  fcntl(nPipe[0], F_SETPIPE_SZ, 4096);
  CLineWriter writer;
  std::string strError;
  ASSERT_TRUE(writer.Open("", nPipe[1], "standard output", strError)) << strError;
  std::string strLines = NumberedLines(0, 1, 10000) + NumberedLines(1, 50, 100);
  writer.Take(strLines);
  std::string strRead;
  for (int i = 0; i < 100 && writer.HasBacklog(); ++i) {
    writer.Write();
    strRead += ReadAvailable(nPipe[0]);
  }
  EXPECT_EQ(NumberedLines(0, 1, 10000) + NumberedLines(1, 50, 100), strRead);
  close(nPipe[0]);
  close(nPipe[1]);
}

// A named pipe without a reader is opened without waiting, once a reader
// comes; when the reader goes, the lines wait for the next one, which gets
// whole lines only.
TEST_F(LineWriterTest, NamedPipeIsWrittenWhenAReaderComes) {
  std::string strFifo = MakeFifo("out.fifo");
  CLineWriter writer;
  std::string strError;
  ASSERT_TRUE(writer.Open(strFifo, -1, "output file out.fifo", strError)) << strError;
  EXPECT_EQ(std::vector<std::string>{"output file out.fifo has no reader; lines wait (at most 4 "
                                     "MiB) until one opens it"},
            Notes(writer));
  std::string strLines = NumberedLines(0, 10, 50);
  writer.Take(strLines);
  writer.Write();
  EXPECT_TRUE(writer.IsAwaited());
  EXPECT_EQ(-1, writer.PollDescriptor());

  int nReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_LE(0, nReader);
  writer.Write();
  EXPECT_EQ(NumberedLines(0, 10, 50), ReadAvailable(nReader));
  EXPECT_EQ(std::vector<std::string>{"output file out.fifo takes lines again"}, Notes(writer));
  close(nReader);

  strLines = NumberedLines(10, 10, 50);
  writer.Take(strLines);
  writer.Write();
  EXPECT_EQ(std::vector<std::string>{"output file out.fifo has no reader; lines wait (at most 4 "
                                     "MiB) until one opens it"},
            Notes(writer));
  nReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_LE(0, nReader);
  writer.Write();
  std::string strRead = ReadAvailable(nReader);
  EXPECT_EQ(NumberedLines(10, 10, 50), strRead);
  EXPECT_EQ(0, writer.DroppedLines());
  close(nReader);
}

}  // namespace
