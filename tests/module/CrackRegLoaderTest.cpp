/*
 * Checks that compiled patterns are shared by their text and that captured groups are appended to
 * a caller's vector. BuildReg fills a handle from the registry or compiles a new holder,
 * LookForRegObj only finds what is stored, and Capture runs a holder against a subject. Handles
 * are reference counted, so several tests read use_count to see who still owns a holder. The test
 * framework makes a new fixture for each test, so each starts with its own loader.
 */
#include "CrackRegLoader.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinkedPtr.h"
#include "PcreHolder.h"

namespace {

// The registry of compiled patterns and its capture extraction.
class CrackRegLoaderTest : public ::testing::Test {
 protected:
  CCrackRegLoader m_loader;
};

TEST_F(CrackRegLoaderTest, BuildRegCompilesATextOnce) {
  linked_ptr<CPcreHolder> pFirst, pSecond, pOther;
  ASSERT_TRUE(m_loader.BuildReg("from (\\S+)", pFirst));
  ASSERT_TRUE(m_loader.BuildReg("from (\\S+)", pSecond));
  EXPECT_EQ(pFirst.get(), pSecond.get());
  EXPECT_EQ(pFirst->GetRegObj(), pSecond->GetRegObj());
  EXPECT_EQ(3, pFirst.use_count());  // the registry and the two handles

  ASSERT_TRUE(m_loader.BuildReg("to (\\S+)", pOther));
  EXPECT_NE(pFirst.get(), pOther.get());

  // Looked up only after the count of 3 was checked, since a found handle is one more owner.
  linked_ptr<CPcreHolder> pFound;
  ASSERT_TRUE(m_loader.LookForRegObj("from (\\S+)", pFound));
  EXPECT_EQ(pFirst.get(), pFound.get());
}

TEST_F(CrackRegLoaderTest, PatternThatDoesNotCompileLeavesNoTrace) {
  linked_ptr<CPcreHolder> pHolder;
  EXPECT_FALSE(m_loader.BuildReg("Failed (password", pHolder));
  EXPECT_EQ(nullptr, pHolder);
  // A separate empty handle, so that a null result shows the failed pattern was not stored.
  linked_ptr<CPcreHolder> pFound;
  EXPECT_FALSE(m_loader.LookForRegObj("Failed (password", pFound));
  EXPECT_EQ(nullptr, pFound);

  // A handle the caller already had stays, and counts as the result.
  ASSERT_TRUE(m_loader.BuildReg("ok", pHolder));
  CPcreHolder* pBefore = pHolder.get();
  EXPECT_TRUE(m_loader.BuildReg("Failed (password", pHolder));
  EXPECT_EQ(pBefore, pHolder.get());
  EXPECT_FALSE(m_loader.LookForRegObj("Failed (password", pFound));
}

TEST_F(CrackRegLoaderTest, LookupMissLeavesTheHandle) {
  linked_ptr<CPcreHolder> pHolder;
  ASSERT_TRUE(m_loader.BuildReg("a", pHolder));
  CPcreHolder* pBefore = pHolder.get();
  // A miss leaves the handle on the pattern for "a", so only the return value tells a caller that
  // "b" was not found.
  EXPECT_FALSE(m_loader.LookForRegObj("b", pHolder));
  EXPECT_EQ(pBefore, pHolder.get());
}

TEST_F(CrackRegLoaderTest, AddRegObjReplacesTheStoredHandle) {
  linked_ptr<CPcreHolder> pOld, pNew;
  ASSERT_TRUE(m_loader.BuildReg("x", pOld));
  pNew.reset(new CPcreHolder());
  // The holder is compiled from "y" but stored under "x": the lookup goes by the text given to
  // AddRegObj, not by the pattern inside.
  pNew->SetRegObj(CPcreHolder::Compile("y"));
  EXPECT_TRUE(m_loader.AddRegObj("x", pNew));

  linked_ptr<CPcreHolder> pFound;
  ASSERT_TRUE(m_loader.LookForRegObj("x", pFound));
  EXPECT_EQ(pNew.get(), pFound.get());
  EXPECT_EQ(1, pOld.use_count());  // the registry let go of the old one
}

TEST_F(CrackRegLoaderTest, ClearKeepsHoldersInUseAlive) {
  linked_ptr<CPcreHolder> pHolder;
  ASSERT_TRUE(m_loader.BuildReg("(kept)", pHolder));
  CPcreHolder* pBefore = pHolder.get();
  m_loader.ClearRegObj();
  EXPECT_EQ(1, pHolder.use_count());
  linked_ptr<CPcreHolder> pFound;
  EXPECT_FALSE(m_loader.LookForRegObj("(kept)", pFound));

  std::vector<std::string> vecCaptures;
  EXPECT_TRUE(m_loader.Capture("still kept", pHolder, vecCaptures));
  EXPECT_EQ(std::vector<std::string>{"kept"}, vecCaptures);

  linked_ptr<CPcreHolder> pAgain;
  ASSERT_TRUE(m_loader.BuildReg("(kept)", pAgain));
  // The addresses can be compared because pHolder still owns the first holder, so its memory
  // cannot have been reused for the second.
  EXPECT_NE(pBefore, pAgain.get());  // compiled anew
}

// In each case bResult is true exactly when vecAfter is not empty, so text left from earlier
// counts even if the pattern does not match.
struct stCaptureCase {
  const char* pszPattern;
  const char* pszSubject;
  std::vector<std::string> vecBefore;
  std::vector<std::string> vecAfter;
  bool bResult;
};

// Groups that took no part or matched empty text are skipped: "(a*)(b)" on "b" gives only "b".
// Letter case is ignored, as "failed PASSWORD" shows.
TEST_F(CrackRegLoaderTest, CaptureAppendsTheGroupsThatMatchedText) {
  std::string strManyGroups;
  for (int i = 0; i < 20; ++i) strManyGroups += "(x)";
  // Twenty x's do match the twenty groups, so the false result comes from the number of groups and
  // not from a mismatch.
  const std::string strTwentyX(20, 'x');
  const stCaptureCase cases[] = {
      {"(a)(b)?", "a", {}, {"a"}, true},
      {"(a)?(b)", "b", {}, {"b"}, true},
      {"(a*)(b)", "b", {}, {"b"}, true},
      {"Failed password for (\\S+) from (\\S+) port",
       "Mar  5 10:01:02 host sshd[4242]: failed PASSWORD for root from 192.0.2.7 port 50022",
       {},
       {"root", "192.0.2.7"},
       true},
      {"abc", "abc", {}, {}, false},  // the whole match is never taken
      {"x(y)", "abc", {}, {}, false},
      {"x(y)", "abc", {"earlier"}, {"earlier"}, true},
      {"(a)(b)?", "a", {"earlier"}, {"earlier", "a"}, true},
      // more groups than the offsets vector holds: nothing is taken
      {strManyGroups.c_str(), strTwentyX.c_str(), {}, {}, false},
  };
  for (const stCaptureCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszPattern) + " on " + c.pszSubject);
    // Fresh for each case: BuildReg also returns true for a handle already set, which would hide a
    // pattern that failed to compile.
    linked_ptr<CPcreHolder> pHolder;
    ASSERT_TRUE(m_loader.BuildReg(c.pszPattern, pHolder));
    std::vector<std::string> vecCaptures = c.vecBefore;
    EXPECT_EQ(c.bResult, m_loader.Capture(c.pszSubject, pHolder, vecCaptures));
    EXPECT_EQ(c.vecAfter, vecCaptures);
  }
}

TEST_F(CrackRegLoaderTest, CaptureWithoutAPatternTakesNothing) {
  linked_ptr<CPcreHolder> pNone;
  // A holder that exists but was given no compiled pattern, as distinct from the null handle
  // above.
  linked_ptr<CPcreHolder> pEmpty(new CPcreHolder());
  std::vector<std::string> vecCaptures;
  EXPECT_FALSE(m_loader.Capture("a", pNone, vecCaptures));
  EXPECT_FALSE(m_loader.Capture("a", pEmpty, vecCaptures));
  EXPECT_TRUE(vecCaptures.empty());
  vecCaptures.push_back("earlier");
  EXPECT_TRUE(m_loader.Capture("a", pEmpty, vecCaptures));
  EXPECT_EQ(std::vector<std::string>{"earlier"}, vecCaptures);
}

}  // namespace
