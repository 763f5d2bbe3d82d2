/*
 * Exercises a watch that tells a caller whether a path may have changed since it was armed. Quiet
 * begins with a successful Arm and lasts until something changes at either path given, Disarm is
 * called or kMaxQuietMs has passed; after that the path must be armed again. The fixture supplies
 * a private file tree and a manual clock, so the time limit is tested without real waiting.
 */
#include "vek/PathWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "vek/ClockControl.h"

namespace {

const char kLog[] = "/var/log/auth.log";
const char kRotated[] = "/var/log/auth.log.1";

class PathWatchTest : public ::testing::Test {
 protected:
  PathWatchTest() {
    m_root.WriteFile(kLog, "one\n");
    m_root.WriteFile("/var/log/syslog", "");
  }

  CTempRoot m_root;
  CManualClockScope m_clock{1741168862};
};

// One way to disturb the watched files, with the label that a failure prints.
struct stChange {
  const char* pszWhat;
  std::function<void(const CTempRoot&)> change;
};

// Whatever can change what a look at the path (or at the other file read
// for it) finds ends the quiet; a change elsewhere does not.
TEST_F(PathWatchTest, EveryChangeAtThePathsEndsTheQuiet) {
  const stChange changes[] = {
      {"append", [](const CTempRoot& root) { root.AppendFile(kLog, "two\n"); }},
      {"truncate", [](const CTempRoot& root) { truncate(root.RealPath(kLog).c_str(), 0); }},
      {"rewrite", [](const CTempRoot& root) { root.WriteFile(kLog, "ONE\n"); }},
      {"rename away", [](const CTempRoot& root) { root.Rename(kLog, "/var/log/auth.log.2"); }},
      {"delete", [](const CTempRoot& root) { root.Remove(kLog); }},
      {"chmod", [](const CTempRoot& root) { chmod(root.RealPath(kLog).c_str(), 0); }},
      {"replace",
       [](const CTempRoot& root) {
         // Written beside the log and renamed over it, so the path names a different file although
         // the old one was never written to.
         root.WriteFile("/var/log/new", "x\n");
         root.Rename("/var/log/new", kLog);
       }},
      {"append to the other file", [](const CTempRoot& root) { root.AppendFile(kRotated, "z\n"); }},
      {"rename the other file",
       [](const CTempRoot& root) { root.Rename(kRotated, "/var/log/auth.log.3"); }},
  };
  for (const stChange& c : changes) {
    SCOPED_TRACE(c.pszWhat);
    // A row may leave the log renamed, deleted or with mode 0, so both files are set up again and
    // a new watch is used for each row.
    m_root.WriteFile(kLog, "one\n");
    chmod(m_root.RealPath(kLog).c_str(), 0644);
    m_root.WriteFile(kRotated, "old\n");
    vek::CPathWatch watch;
    // A path that was never armed is not quiet, so a caller's first look always takes place.
    EXPECT_FALSE(watch.IsQuiet(kLog));
    ASSERT_TRUE(watch.Arm(kLog, kRotated));
    EXPECT_TRUE(watch.IsQuiet(kLog));
    // This appends to a neighbour that exists already. Creating a new entry in the same directory
    // is another matter: the last test expects that to end the quiet.
    m_root.AppendFile("/var/log/syslog", "elsewhere\n");
    m_root.WriteFile("/var/other/file", "");
    EXPECT_TRUE(watch.IsQuiet(kLog));
    c.change(m_root);
    EXPECT_FALSE(watch.IsQuiet(kLog));
    // Armed again, it follows what is at the paths now.
    ASSERT_TRUE(watch.Arm(kLog, kRotated));
    EXPECT_TRUE(watch.IsQuiet(kLog));
    // After a rename or replacement, this shows that the second Arm follows the file now at the
    // path and not the old one. After the delete row, the append creates the file, which counts as
    // a change too.
    m_root.AppendFile(kLog, "three\n");
    EXPECT_FALSE(watch.IsQuiet(kLog));
  }
}

TEST_F(PathWatchTest, MissingFileIsQuietUntilItAppears) {
  vek::CPathWatch watch;
  // A missing file can be armed as long as its directory exists; the last test shows the refusal
  // when the directory is missing as well.
  ASSERT_TRUE(watch.Arm("/var/log/secure", ""));
  ASSERT_TRUE(watch.Arm(kLog, ""));
  m_root.AppendFile(kLog, "two\n");
  EXPECT_TRUE(watch.IsQuiet("/var/log/secure"));
  EXPECT_FALSE(watch.IsQuiet(kLog));
  m_root.WriteFile("/var/log/secure", "");
  EXPECT_FALSE(watch.IsQuiet("/var/log/secure"));
}

TEST_F(PathWatchTest, DisarmAndTimeEndTheQuiet) {
  vek::CPathWatch watch;
  ASSERT_TRUE(watch.Arm(kLog, ""));
  watch.Disarm(kLog);
  EXPECT_FALSE(watch.IsQuiet(kLog));
  ASSERT_TRUE(watch.Arm(kLog, ""));
  // The limit is exclusive: one millisecond short of kMaxQuietMs is still quiet, and reaching it
  // is not.
  m_clock.Advance(vek::CPathWatch::kMaxQuietMs - 1);
  EXPECT_TRUE(watch.IsQuiet(kLog));
  m_clock.Advance(1);
  EXPECT_FALSE(watch.IsQuiet(kLog));
}

// What cannot be watched is never quiet: the caller looks every time.
TEST_F(PathWatchTest, PathsThatCannotBeWatchedAreNeverQuiet) {
  // The link is refused although its target can be armed under its own path, as happens further
  // down.
  symlink(m_root.RealPath(kLog).c_str(), m_root.RealPath("/var/log/link").c_str());
  vek::CPathWatch watch;
  EXPECT_FALSE(watch.Arm("/var/log/link", ""));
  EXPECT_FALSE(watch.IsQuiet("/var/log/link"));
  EXPECT_FALSE(watch.Arm("/no/such/dir/auth.log", ""));
  EXPECT_FALSE(watch.IsQuiet("/no/such/dir/auth.log"));
  // Two paths in one directory share its watch; watching anew for one keeps
  // it for the other.
  ASSERT_TRUE(watch.Arm(kLog, ""));
  ASSERT_TRUE(watch.Arm("/var/log/secure", ""));
  m_root.AppendFile(kLog, "two\n");
  ASSERT_TRUE(watch.Arm(kLog, kRotated));
  m_root.WriteFile("/var/log/secure", "");
  EXPECT_FALSE(watch.IsQuiet("/var/log/secure"));
  EXPECT_FALSE(watch.IsQuiet(kLog));  // an entry created beside it
}

}  // namespace
