/*
 * Pins down the string helpers by inputs and expected results, with tables for splitting, number
 * parsing and comparing, and single calls for trimming, replacing and formatting. Each table loop
 * names its row through SCOPED_TRACE, so a failure shows the input. Rows do not depend on each
 * other, and a new edge case needs only a new row.
 */
#include "vek/StringUtil.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Pieces = std::vector<std::string>;

// The expected pieces of one text, with empty pieces kept and with them dropped. When kept, n
// separators give n + 1 pieces: "a::b" has two and gives three, and an empty text gives one empty
// piece.
struct stSplitCase {
  const char* pszText;
  const char* pszSep;
  Pieces kept;
  Pieces dropped;
};

TEST(StringUtilTest, SplitKeepsEmptyPiecesByPositionOrDropsThem) {
  // Separators match from the left without overlapping. Four bars are two "||" with an empty piece
  // between them, while in "a|||b" the first two bars match and the third stays with the b. An
  // empty separator leaves the text whole.
  const stSplitCase cases[] = {
      {"a::b", ":", {"a", "", "b"}, {"a", "b"}},
      {"a:b:c", ":", {"a", "b", "c"}, {"a", "b", "c"}},
      {":a:", ":", {"", "a", ""}, {"a"}},
      {"::", ":", {"", "", ""}, {}},
      {"", ":", {""}, {}},
      {"abc", ":", {"abc"}, {"abc"}},
      {"abc", "", {"abc"}, {"abc"}},
      {"Port  22", " ", {"Port", "", "22"}, {"Port", "22"}},
      {"1.2.3.4||||22||root", "||", {"1.2.3.4", "", "22", "root"}, {"1.2.3.4", "22", "root"}},
      {"a|||b", "||", {"a", "|b"}, {"a", "|b"}},
  };
  for (const stSplitCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszText) + " at " + c.pszSep);
    EXPECT_EQ(c.kept, vek::CStringUtil::stringSplit(c.pszText, c.pszSep, true));
    EXPECT_EQ(c.dropped, vek::CStringUtil::stringSplit(c.pszText, c.pszSep, false));
  }
}

TEST(StringUtilTest, TrimAndReplace) {
  // White space goes from both ends only; the blank between a and b stays.
  EXPECT_EQ("a b", vek::CStringUtil::stringTrimmed(" \t\r\n\v\fa b\r\n"));
  EXPECT_EQ("", vek::CStringUtil::stringTrimmed(" \t\n"));
  EXPECT_EQ("", vek::CStringUtil::stringTrimmed(""));
  EXPECT_EQ("x", vek::CStringUtil::stringTrimmed("x"));

  EXPECT_EQ("a b c", vek::CStringUtil::stringReplace("a\tb\tc", "\t", " "));
  // Six letters hold three pairs that do not overlap, hence three b.
  EXPECT_EQ("bbb", vek::CStringUtil::stringReplace("aaaaaa", "aa", "b"));
  // The replacement contains the search text, so inserted text must not be searched again.
  EXPECT_EQ("aaaaaa", vek::CStringUtil::stringReplace("aaa", "a", "aa"));
  // An empty search text matches nowhere and leaves the text as it was.
  EXPECT_EQ("abc", vek::CStringUtil::stringReplace("abc", "", "z"));
  EXPECT_EQ("ac", vek::CStringUtil::stringReplace("abc", "b", ""));
}

struct stIntCase {
  const char* pszText;
  int nBase;
  long nValue;
  bool bOk;
};

TEST(StringUtilTest, StringToIntValueAndOkFlag) {
  // A false flag does not mean a zero value: "12abc" gives the 12 read before the stop, and a
  // number out of range gives the nearest limit. White space is accepted around a number but not
  // inside it. The limit rows need a 64-bit long.
  const stIntCase cases[] = {
      {"22", 10, 22, true},
      {"  -17 ", 10, -17, true},
      {"+5", 10, 5, true},
      {"\t42\n", 10, 42, true},
      {"", 10, 0, false},
      {"   ", 10, 0, false},
      {"-", 10, 0, false},
      {"abc", 10, 0, false},
      {"12abc", 10, 12, false},
      {"1 2", 10, 1, false},
      {"3.5", 10, 3, false},
      {"9223372036854775807", 10, LONG_MAX, true},
      {"-9223372036854775808", 10, LONG_MIN, true},
      {"9223372036854775808", 10, LONG_MAX, false},
      {"-9223372036854775809", 10, LONG_MIN, false},
      {"99999999999999999999999", 10, LONG_MAX, false},
      {"ff", 16, 255, true},
      {"FF", 16, 255, true},
      {"ff", 10, 0, false},
      {"101", 2, 5, true},
      {"12", 99, 12, true},  // an invalid base is 10
  };
  for (const stIntCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.pszText + "\" base " + std::to_string(c.nBase));
    // Starts as the opposite of what is expected, so a call that never sets the flag fails the
    // check.
    bool bOk = !c.bOk;
    EXPECT_EQ(c.nValue, vek::CStringUtil::StringToInt(c.pszText, &bOk, c.nBase));
    EXPECT_EQ(c.bOk, bOk);
    // The flag is optional, and leaving it out must not change the value.
    EXPECT_EQ(c.nValue, vek::CStringUtil::StringToInt(c.pszText, nullptr, c.nBase));
  }
}

TEST(StringUtilTest, IntToStringAndFormat) {
  bool bOk = false;
  EXPECT_EQ("0", vek::CStringUtil::IntToString(0, &bOk));
  EXPECT_TRUE(bOk);
  EXPECT_EQ("-1000", vek::CStringUtil::IntToString(-1000));
  EXPECT_EQ("9223372036854775807", vek::CStringUtil::IntToString(LONG_MAX));
  EXPECT_EQ("-9223372036854775808", vek::CStringUtil::IntToString(LONG_MIN));
  // 255 is 15 * 16 + 15, hence "ff". A negative number is a minus sign and its magnitude in every
  // base, so -5 in base 2 is "-101" and not a two's complement pattern.
  EXPECT_EQ("ff", vek::CStringUtil::IntToString(255, nullptr, 16));
  EXPECT_EQ("-101", vek::CStringUtil::IntToString(-5, nullptr, 2));
  // Base 1 is invalid and falls back to 10, as in the parser.
  EXPECT_EQ("12", vek::CStringUtil::IntToString(12, nullptr, 1));

  EXPECT_EQ("file /var/log/secure start pos:1000",
            vek::CStringUtil::strprintf("file %s start pos:%ld", "/var/log/secure", 1000L));
  EXPECT_EQ("", vek::CStringUtil::strprintf("%s", ""));
  // The result has 5001 characters, so it must be neither cut at some buffer size nor lose its
  // last character.
  std::string strLong(5000, 'q');
  EXPECT_EQ(strLong + "!", vek::CStringUtil::strprintf("%s!", strLong.c_str()));
}

// The expected answers when pszOther is compared with pszText or looked for at its start, at its
// end or anywhere in it.
struct stCompareCase {
  const char* pszText;
  const char* pszOther;
  bool bEqual[2];  // case-sensitive, ignoring case
  bool bStarts[2];
  bool bEnds[2];
  bool bContains[2];
};

TEST(StringUtilTest, ComparisonsWithAndWithoutCase) {
  // An empty pszOther is found at the start, at the end and inside "abc", yet is not equal to it.
  // The last row holds the UTF-8 bytes of a capital and a small a umlaut, which stay different
  // even when case is ignored.
  const stCompareCase cases[] = {
      {"sshd", "sshd", {true, true}, {true, true}, {true, true}, {true, true}},
      {"SSHD", "sshd", {false, true}, {false, true}, {false, true}, {false, true}},
      {"Port 22", "port", {false, false}, {false, true}, {false, false}, {false, true}},
      {"Accepted password",
       "PASSWORD",
       {false, false},
       {false, false},
       {false, true},
       {false, true}},
      {"abc", "", {false, false}, {true, true}, {true, true}, {true, true}},
      {"ab", "abc", {false, false}, {false, false}, {false, false}, {false, false}},
      {"x\xc3\x84y",
       "\xc3\xa4",
       {false, false},
       {false, false},
       {false, false},
       {false, false}},  // only ASCII letters fold
  };
  for (const stCompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszText) + " / " + c.pszOther);
    for (int i = 0; i < 2; ++i) {
      // Index 0 of each pair is the case-sensitive answer, index 1 the one ignoring case.
      bool bIgnore = i == 1;
      EXPECT_EQ(c.bEqual[i], vek::CStringUtil::stringEqual(c.pszText, c.pszOther, bIgnore));
      EXPECT_EQ(c.bStarts[i], vek::CStringUtil::stringStartWith(c.pszText, c.pszOther, bIgnore));
      EXPECT_EQ(c.bEnds[i], vek::CStringUtil::stringEndWith(c.pszText, c.pszOther, bIgnore));
      EXPECT_EQ(c.bContains[i], vek::CStringUtil::stringContains(c.pszText, c.pszOther, bIgnore));
    }
  }
}

}  // namespace
