#include "PcreHolder.h"

#include <string>

#include <gtest/gtest.h>

#include "LinkedPtr.h"

namespace {

// True when the compiled pattern matches somewhere in the subject.
bool Matches(const CPcreHolder& holder, const std::string& strSubject) {
  int offsets[30];
  return holder.Exec(strSubject, 0, false, offsets, 30) > 0;
}

linked_ptr<CPcreHolder> Hold(const std::string& strPattern) {
  linked_ptr<CPcreHolder> pHolder(new CPcreHolder());
  pHolder->SetRegObj(CPcreHolder::Compile(strPattern));
  return pHolder;
}

TEST(PcreHolderCompileTest, CompilesCaselessMultiLineDotAll) {
  struct stCase {
    const char* pszPattern;
    const char* pszSubject;
    bool bMatch;
  };
  const stCase cases[] = {
      {"failed password", "sshd: FAILED Password for root", true},
      {"a.c", "a\nc", true},
      {"^two$", "one\ntwo\nthree", true},
      {"^two$", "one two three", false},
      {"Failed password for (\\S+) from (\\S+) port",
       "Mar  5 10:01:02 host sshd[4242]: Failed password for root from 192.0.2.7 port 50022", true},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszPattern) + " on " + c.pszSubject);
    linked_ptr<CPcreHolder> pHolder = Hold(c.pszPattern);
    ASSERT_NE(nullptr, pHolder->GetRegObj());
    EXPECT_EQ(c.bMatch, Matches(*pHolder, c.pszSubject));
  }
}

TEST(PcreHolderCompileTest, BadPatternGivesNothing) {
  const char* patterns[] = {"(abc", "abc)", "[a-", "a{2,1}", "\\"};
  for (const char* pszPattern : patterns) {
    SCOPED_TRACE(pszPattern);
    EXPECT_EQ(nullptr, CPcreHolder::Compile(pszPattern));
  }
}

TEST(PcreHolderCompileTest, EmptyHolderMatchesNothing) {
  CPcreHolder holder;
  EXPECT_EQ(nullptr, holder.GetRegObj());
  EXPECT_EQ(0, holder.GetCaptureCount());
  int offsets[30];
  EXPECT_LT(holder.Exec("anything", 0, false, offsets, 30), 0);
}

TEST(PcreHolderCompileTest, ReportsCaptureCountAndOffsets) {
  linked_ptr<CPcreHolder> pHolder = Hold("(\\w+)@(\\w+)(x)?");
  EXPECT_EQ(3, pHolder->GetCaptureCount());
  int offsets[30];
  // Groups after the last one that took part are not counted.
  ASSERT_EQ(3, pHolder->Exec("mail: root@host", 0, false, offsets, 30));
  EXPECT_EQ(6, offsets[2]);
  EXPECT_EQ(10, offsets[3]);
  EXPECT_EQ(11, offsets[4]);
  EXPECT_EQ(15, offsets[5]);
  // Anchored at the start offset.
  EXPECT_LT(pHolder->Exec("mail: root@host", 0, true, offsets, 30), 0);
  EXPECT_EQ(3, pHolder->Exec("mail: root@host", 6, true, offsets, 30));
}

// A pattern written anchored matches, with or without anchoring asked for,
// exactly where the plain pattern matches when anchoring is asked for.
TEST(PcreHolderCompileTest, PatternWrittenAnchoredMatchesAsAnAnchoredMatch) {
  linked_ptr<CPcreHolder> pPlain = Hold("(.*) from (\\S+) port (\\d+)$");
  linked_ptr<CPcreHolder> pAnchored = Hold("\\G(.*) from (\\S+) port (\\d+)$");
  const std::string strLine = "x: Failed password for a from b port 1 from 192.0.2.7 port 22";
  for (int nStart : {0, 3, 23, 24, 40, static_cast<int>(strLine.size())}) {
    SCOPED_TRACE(nStart);
    int nPlain[30];
    int nWritten[30];
    int nAsked[30];
    int nResult = pPlain->Exec(strLine, nStart, true, nPlain, 30);
    ASSERT_EQ(nResult, pAnchored->Exec(strLine, nStart, false, nWritten, 30));
    ASSERT_EQ(nResult, pAnchored->Exec(strLine, nStart, true, nAsked, 30));
    for (int i = 0; i < 2 * nResult; ++i) {
      EXPECT_EQ(nPlain[i], nWritten[i]);
      EXPECT_EQ(nPlain[i], nAsked[i]);
    }
  }
  // Not at the start offset: only an unanchored plain pattern looks further.
  int nOffsets[30];
  EXPECT_EQ(2, Hold("port (\\d+)")->Exec(strLine, 0, false, nOffsets, 30));
  EXPECT_LT(Hold("\\Gport (\\d+)")->Exec(strLine, 0, false, nOffsets, 30), 0);
  EXPECT_EQ(2, Hold("\\Gport (\\d+)")->Exec(strLine, 32, false, nOffsets, 30));
}

// A holder that counts its destructions.
class CCountedHolder : public CPcreHolder {
 public:
  explicit CCountedHolder(int& nDestroyed) : m_nDestroyed(nDestroyed) {}
  ~CCountedHolder() override { ++m_nDestroyed; }

 private:
  int& m_nDestroyed;
};

// The compiled pattern goes with the holder; running under the address
// sanitizer shows it freed exactly once (no leak, no double free).
TEST(PcreHolderOwnershipTest, LastHandleFreesThePatternOnce) {
  int nDestroyed = 0;
  linked_ptr<CPcreHolder> pFirst(new CCountedHolder(nDestroyed));
  pFirst->SetRegObj(CPcreHolder::Compile("shared (\\d+)"));
  linked_ptr<CPcreHolder> pSecond = pFirst;
  linked_ptr<CPcreHolder> pThird = pSecond;
  EXPECT_EQ(3, pFirst.use_count());

  pFirst.reset();
  pSecond.reset();
  EXPECT_EQ(0, nDestroyed);
  EXPECT_EQ(1, pThird.use_count());
  EXPECT_TRUE(Matches(*pThird, "shared 42"));

  pThird.reset();
  EXPECT_EQ(1, nDestroyed);
}

// A match deeper than the machine code's own stack is matched again by the
// interpreter, never turned into an error. The 8.x interpreter recurses on
// the thread's stack, so there it gives its depth error instead of a crash.
TEST(PcreHolderMatchTest, DeepMatchFallsBackWithoutCrashing) {
  linked_ptr<CPcreHolder> pHolder = Hold("^(a|b)*$");
  ASSERT_NE(nullptr, pHolder->GetRegObj());
  int offsets[30];
  const std::string strShort(1000, 'a');
  EXPECT_EQ(2, pHolder->Exec(strShort, 0, false, offsets, 30));
  const std::string strLong(60000, 'a');
  const int nResult = pHolder->Exec(strLong, 0, false, offsets, 30);
#if CRACK_PCRE2
  EXPECT_EQ(2, nResult);
  EXPECT_EQ(0, offsets[0]);
  EXPECT_EQ(60000, offsets[1]);
#else
  EXPECT_TRUE(nResult == 2 || nResult == -21) << nResult;  // PCRE_ERROR_RECURSIONLIMIT
#endif
}

}  // namespace
