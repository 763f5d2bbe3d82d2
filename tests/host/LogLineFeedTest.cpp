#include "agent/LogLineFeed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempRoot.h"
#include "vek/FileCom.h"
#include "vek/FileLineReader.h"

namespace {

// One line as a reader gives it: the text, the NUL bytes passed over before
// it and whether it was cut.
struct stRead {
  std::string strLine;
  long long nNulSkipped;
  bool bCut;
  bool operator==(const stRead& other) const {
    return strLine == other.strLine && nNulSkipped == other.nNulSkipped && bCut == other.bCut;
  }
};

void PrintTo(const stRead& read, std::ostream* pOut) {
  *pOut << ::testing::PrintToString(read.strLine) << " nul " << read.nNulSkipped
        << (read.bCut ? " cut" : "");
}

class LogLineFeedTest : public ::testing::Test {
 protected:
  void SetUp() override { m_feed.FeedPath(m_strPath); }

  // Every line the file reader gives from a file holding `strBytes`, the
  // NUL bytes of a read that found no line included.
  std::vector<stRead> FromFile(const std::string& strBytes, size_t nMaxLength) {
    m_root.WriteFile(m_strPath, strBytes);
    vek::CFileCom file(m_strPath);
    EXPECT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
    vek::CFileLineReader reader(file);
    reader.SetMaxLineLength(nMaxLength);
    std::vector<stRead> vecReads;
    std::string strLine;
    for (;;) {
      bool bRead = reader.readLine(strLine);
      if (bRead || reader.nulBytesSkipped() > 0) {
        vecReads.push_back({strLine, reader.nulBytesSkipped(), bRead && reader.lastLineCut()});
      }
      if (!bRead) break;
    }
    m_nFileEnd = file.pos();
    return vecReads;
  }

  // The same from the feed, the bytes appended in pieces of `nPiece` bytes
  // and then taken.
  std::vector<stRead> FromFeed(const std::string& strBytes, size_t nMaxLength, size_t nPiece) {
    std::vector<stRead> vecReads;
    std::string strLine;
    CLogLineFeed::stLineInfo info;
    for (size_t nAt = 0; nAt < strBytes.size(); nAt += nPiece) {
      m_feed.Append(strBytes.data() + nAt, std::min(nPiece, strBytes.size() - nAt));
      // How the bytes came does not change the lines.
      if (nAt + nPiece < strBytes.size()) continue;
      for (;;) {
        bool bRead = m_feed.NextLine(nMaxLength, strLine, info);
        if (bRead || info.nNulSkipped > 0) {
          vecReads.push_back({strLine, info.nNulSkipped, info.bCut});
        }
        if (!bRead) break;
      }
    }
    return vecReads;
  }

  CTempRoot m_root;
  CLogLineFeed m_feed;
  const std::string m_strPath = "/var/log/auth.log";
  long m_nFileEnd = 0;
};

// The feed gives the lines, NUL bytes passed over and cuts that a file
// holding the same bytes gives: line ends, "\r\n", a last line without its
// end, NUL bytes at a line's start, inside it, before its end and alone on
// a line, and lines longer than the maximum, with or without their end.
TEST_F(LogLineFeedTest, GivesWhatAFileOfTheSameBytesGives) {
  const std::string kNul(1, '\0');
  const struct {
    std::string strBytes;
    size_t nMaxLength;
  } cases[] = {
      {"one\ntwo\n", 0},
      {"one\r\ntwo\r\n\r\n\n", 0},
      {"one\ntwo without end", 0},
      {kNul + kNul + kNul + "after a run\n", 0},
      {"before" + kNul + kNul + "after\n", 0},
      {"ends at a run" + kNul + "\n" + "next\n", 0},
      {kNul + kNul + "\n" + kNul + "\r\n" + "line\n", 0},
      {"run at the end\n" + kNul + kNul, 0},
      {"0123456789\n01234\n0123456789012\n", 10},
      {"0123456789\r\n", 10},
      {"012345678901234 without end", 10},
      {"0123456789ab" + kNul + "cd\n", 10},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.strBytes));
    std::vector<stRead> vecFile = FromFile(c.strBytes, c.nMaxLength);
    for (size_t nPiece : {c.strBytes.size() + 1, size_t{1}, size_t{3}}) {
      SCOPED_TRACE(nPiece);
      m_feed.FeedPath(m_strPath);
      EXPECT_EQ(vecFile, FromFeed(c.strBytes, c.nMaxLength, nPiece));
      EXPECT_EQ(static_cast<long long>(c.strBytes.size()), m_feed.BytesAppended());
      // What the file reader left unread (a line without its end) waits.
      EXPECT_EQ(c.strBytes.size() - static_cast<size_t>(m_nFileEnd), m_feed.BytesWaiting());
    }
  }
}

TEST_F(LogLineFeedTest, OffsetsCountEveryByteAppendedAndSkipped) {
  std::string strLine;
  CLogLineFeed::stLineInfo info;
  m_feed.Append("first\n", 6);
  ASSERT_TRUE(m_feed.NextLine(0, strLine, info));
  EXPECT_EQ(0, info.nOffset);
  m_feed.Append("skipped\nskipped too", 19);
  m_feed.SkipAll();
  EXPECT_FALSE(m_feed.NextLine(0, strLine, info));
  m_feed.Append(std::string("\0\0third\n", 8).data(), 8);
  ASSERT_TRUE(m_feed.NextLine(0, strLine, info));
  EXPECT_EQ("third", strLine);
  EXPECT_EQ(25, info.nOffset);  // where the run before it began
  EXPECT_EQ(2, info.nNulSkipped);
  EXPECT_EQ(33, m_feed.BytesAppended());
  EXPECT_EQ(0u, m_feed.BytesWaiting());
}

TEST_F(LogLineFeedTest, OnlyTheFedPathIsFedAndSettingItAgainForgets) {
  EXPECT_TRUE(m_feed.IsFed(m_strPath));
  EXPECT_FALSE(m_feed.IsFed("/var/log/secure"));
  m_feed.Append("waiting\n", 8);
  m_feed.FeedPath("");
  EXPECT_FALSE(m_feed.IsFed(m_strPath));
  EXPECT_FALSE(m_feed.IsFed(""));
  EXPECT_EQ(0, m_feed.BytesAppended());
  std::string strLine;
  CLogLineFeed::stLineInfo info;
  EXPECT_FALSE(m_feed.NextLine(0, strLine, info));
}

}  // namespace
