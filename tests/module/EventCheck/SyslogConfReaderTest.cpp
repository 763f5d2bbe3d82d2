/*
 * Checks which log file CSyslogConfReader::FindAuthprivFile picks out of a syslog configuration,
 * and what it says about the rules and includes it passes over. Most tests hand a map of files to
 * Find, which rebuilds /etc under a temporary root, empties the outputs and runs the reader on
 * kConf. They then compare the returned flag, the path and the exact list of problems. Tests of a
 * single file come first, followed by includes, loops and limits. The last test calls the reader
 * directly, because the clearing in Find would hide that the outputs are appended to.
 */
#include "EventCheck/SyslogConfReader.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempRoot.h"

namespace {

// The expected problems spell this path out, and relative includes resolve against its directory,
// so a new value means changing the literals in the tables too.
const char kConf[] = "/etc/rsyslog.conf";

// The file of the first authpriv rule of a syslog configuration written into
// a private root, and the problems said on the way.
class SyslogConfReaderTest : public ::testing::Test {
 protected:
  // Writes the files (path to content) into a fresh /etc, then reads kConf.
  bool Find(const std::map<std::string, std::string>& mapFiles) {
    m_root.Remove("/etc");
    for (const auto& file : mapFiles) m_root.WriteFile(file.first, file.second);
    // The reader appends to the path, so without this the second row of the first table would
    // yield "/var/log/secure/var/log/secure".
    m_strFile.clear();
    m_vecProblems.clear();
    return CSyslogConfReader::FindAuthprivFile(kConf, m_strFile, m_vecProblems);
  }

  // gtest builds a new fixture object for each TEST_F, so the root and the outputs carry over
  // between the Find calls of one test, but not from one test to the next.
  CTempRoot m_root;
  std::string m_strFile;
  std::vector<std::string> m_vecProblems;
};

// One configuration file and the outcome expected of it. There is no field for the returned flag,
// since the loops derive it from pszFile.
struct stRuleCase {
  const char* pszConf;
  const char* pszFile;  // "" when none is found
  // Compared as a whole, so a missing, extra or reordered problem fails the row.
  std::vector<std::string> vecProblems;
};

TEST_F(SyslogConfReaderTest, FindsTheFileOfTheFirstAuthprivRule) {
  const stRuleCase cases[] = {
      {"authpriv.*\t\t\t/var/log/secure\n", "/var/log/secure", {}},
      {"  \tauthpriv.* \t /var/log/secure  \r\n", "/var/log/secure", {}},
      {"auth,authpriv.*\t/var/log/auth.log\n", "/var/log/auth.log", {}},
      {"authpriv.*  /var/log/my\\ auth.log\n", "/var/log/my auth.log", {}},
      {"authpriv.*  /var/log/secure;RSYSLOG_TraditionalFileFormat\n", "/var/log/secure", {}},
      // the mark for writing without a sync is no part of the path
      {"authpriv.*  -/var/log/secure\n", "/var/log/secure", {}},
      {"authpriv.*  -/var/log/secure;RSYSLOG_FileFormat\n", "/var/log/secure", {}},
      {"authpriv.*  -\n",
       "",
       {"/etc/rsyslog.conf:1: authpriv action is not a file, not "
        "monitored: -"}},
      // the first rule that names a file wins; others are passed over, each said
      {"# rules\n\nmail.* /var/log/authpriv.log\n*.info;authpriv.none /var/log/messages\n"
       "authpriv.*\n"
       "authpriv.* @@loghost:514\n"
       "authpriv.* ?SecureFile\n"
       "authpriv.* |/run/pipe\n"
       "authpriv.* /var/log/secure\n"
       "authpriv.* /var/log/second\n"
       "authpriv.* @passed-over-unseen\n",
       "/var/log/secure",
       {"/etc/rsyslog.conf:5: authpriv rule without an action",
        "/etc/rsyslog.conf:6: authpriv action is not a file, not monitored: @@loghost:514",
        "/etc/rsyslog.conf:7: authpriv action writes a file named by a template, not "
        "monitored: ?SecureFile",
        "/etc/rsyslog.conf:8: authpriv action is not a file, not monitored: |/run/pipe"}},
      // not rules of the facility
      {"#authpriv.*  /var/log/secure\n", "", {}},
      {"cron.*;#authpriv.*\t/var/log/secure\n", "", {}},
      {"local7.* /var/log/boot.log # authpriv.* /var/log/secure\n", "", {}},
      {"*.*;auth,authpriv.none\t-/var/log/syslog\n", "", {}},
      {"AUTHPRIV.*  /var/log/secure\n", "", {}},
      {"", "", {}},
  };
  for (const stRuleCase& c : cases) {
    SCOPED_TRACE(c.pszConf);
    // The flag must be true exactly when a path is expected, so a first character other than NUL
    // stands for true.
    EXPECT_EQ(*c.pszFile != '\0', Find({{kConf, c.pszConf}}));
    // One side is a std::string, so this compares the text and not the pointers.
    EXPECT_EQ(c.pszFile, m_strFile);
    EXPECT_EQ(c.vecProblems, m_vecProblems);
  }
}

// action(type="omfile" file="...") blocks, on one line or over several: any
// case in names, quotes kept apart from the syntax, comments dropped.
TEST_F(SyslogConfReaderTest, ReadsTheFileOfAnOmfileAction) {
  // In the last row the quote before /var/log/secure is never closed, so the ")" belongs to the
  // value and does not end the block. The problem then speaks of 64 lines although the file has
  // just one. In the row without quotes, type is the parameter blamed because it comes first. The
  // omfwd row shows that a block of another type is reported and the search goes on with the next
  // rule.
  const stRuleCase cases[] = {
      {"authpriv.* action(type=\"omfile\" file=\"/var/log/auth.log\")\n", "/var/log/auth.log", {}},
      {"authpriv.*\taction (Type=\"OMFILE\"  # the login log\n"
       "                 File=\"/var/log/my log\"\n   fileMode=\"0640\")\n",
       "/var/log/my log",
       {}},
      {"authpriv.* action(type='omfile' file='/var/log/(odd) \"name\"')\n",
       "/var/log/(odd) \"name\"",
       {}},
      {"authpriv.* action(type=\"omfile\" file=\"/var/log/a\\\"b\")\n", "/var/log/a\"b", {}},
      {"authpriv.* action(type=\"omfwd\" target=\"loghost\")\n"
       "authpriv.* action(type=\"omfile\" file=\"/var/log/secure\")\n",
       "/var/log/secure",
       {"/etc/rsyslog.conf:1: authpriv action(type=\"omfwd\") is not a file, not monitored"}},
      {"authpriv.* action(type=\"omfile\" dynaFile=\"PerHost\")\n",
       "",
       {"/etc/rsyslog.conf:1: authpriv action writes a file named by a template, not monitored"}},
      {"authpriv.* action(type=\"omfile\" file=\"relative\")\n",
       "",
       {"/etc/rsyslog.conf:1: authpriv action(type=\"omfile\") names no absolute file, not "
        "monitored"}},
      {"authpriv.* action(type=omfile file=/var/log/secure)\n",
       "",
       {"/etc/rsyslog.conf:1: authpriv action(...) not understood (parameter type has no quoted "
        "value), not monitored"}},
      {"authpriv.* action(type=\"omfile\" file=\"/var/log/secure)\n",
       "",
       {"/etc/rsyslog.conf:1: authpriv action( not closed within 64 lines, not monitored"}},
  };
  for (const stRuleCase& c : cases) {
    SCOPED_TRACE(c.pszConf);
    // As in the table of plain rules, an empty pszFile means the call must return false.
    EXPECT_EQ(*c.pszFile != '\0', Find({{kConf, c.pszConf}}));
    EXPECT_EQ(c.pszFile, m_strFile);
    EXPECT_EQ(c.vecProblems, m_vecProblems);
  }
}

// A block may span kMaxBlockLines lines, its ")" on the last of them.
TEST_F(SyslogConfReaderTest, ActionBlockSpansAtMostItsLineLimit) {
  // The block sizes 64 and 65 and the "64 lines" in the expected text are literals, so a changed
  // limit stops the test here instead of failing less clearly further down.
  ASSERT_EQ(64, CSyslogConfReader::kMaxBlockLines);
  // Builds a block of exactly nLines lines, for nLines of 2 or more: the opening line, nLines - 2
  // comment lines and the line that closes it.
  auto block = [](int nLines) {
    std::string strConf = "authpriv.* action(type=\"omfile\"\n";
    // For 64 lines, i runs from 2 to 63, which gives 62 comment lines between the first line and
    // the last.
    for (int i = 2; i < nLines; ++i) strConf += "  # line " + std::to_string(i) + "\n";
    return strConf + "  file=\"/var/log/secure\")\n";
  };
  EXPECT_TRUE(Find({{kConf, block(64)}}));
  EXPECT_EQ("/var/log/secure", m_strFile);
  EXPECT_TRUE(m_vecProblems.empty());

  // Longer: passed over with its lines, and the search goes on after them.
  EXPECT_TRUE(Find({{kConf, block(65) + "authpriv.* /var/log/after\n"}}));
  EXPECT_EQ("/var/log/after", m_strFile);
  EXPECT_EQ(std::vector<std::string>{"/etc/rsyslog.conf:1: authpriv action( not closed within 64 "
                                     "lines, not monitored"},
            m_vecProblems);
}

// Includes are read where they stand, a pattern's files in name order, a
// relative pattern from the including file's directory; the first rule in
// that order wins.
TEST_F(SyslogConfReaderTest, FollowsIncludesWhereTheyStand) {
  // Unlike stRuleCase, a row holds several files, keyed by path. pszWhat labels the row in a
  // failure, where a whole map would be hard to read.
  struct stCase {
    const char* pszWhat;
    std::map<std::string, std::string> mapFiles;
    const char* pszFile;
    std::vector<std::string> vecProblems;
  } const cases[] = {
      {"a glob, in name order, before the rule after it",
       {{kConf, "$IncludeConfig /etc/rsyslog.d/*.conf\nauthpriv.* /var/log/main\n"},
        {"/etc/rsyslog.d/20-b.conf", "authpriv.* /var/log/b\n"},
        {"/etc/rsyslog.d/10-a.conf", "mail.* /var/log/mail\n"},
        {"/etc/rsyslog.d/05-a.other", "authpriv.* /var/log/other\n"}},
       "/var/log/b",
       {}},
      {"the rule before the include",
       {{kConf, "authpriv.* /var/log/main\n$IncludeConfig /etc/rsyslog.d/*.conf\n"},
        {"/etc/rsyslog.d/10-a.conf", "authpriv.* /var/log/a\n"}},
       "/var/log/main",
       {}},
      {"a directory: its files, not hidden ones or subdirectories",
       {{kConf, "$IncludeConfig /etc/rsyslog.d/\n"},
        {"/etc/rsyslog.d/.hidden", "authpriv.* /var/log/hidden\n"},
        {"/etc/rsyslog.d/a/nested.conf", "authpriv.* /var/log/nested\n"},
        {"/etc/rsyslog.d/b", "authpriv.* /var/log/b\n"}},
       "/var/log/b",
       {}},
      {"relative to the including file, at every level",
       {{kConf, "include(file=\"rsyslog.d/*.conf\")\n"},
        {"/etc/rsyslog.d/10.conf", "include(file=\"sub/x.conf\" mode=\"optional\")\n"},
        {"/etc/rsyslog.d/sub/x.conf", "authpriv.* /var/log/x\n"}},
       "/var/log/x",
       {}},
      {"include( over several lines, names in any case",
       {{kConf, "Include ( File=\"/etc/extra.conf\"\n  MODE=\"required\" )\n"},
        {"/etc/extra.conf", "authpriv.* /var/log/extra\n"}},
       "/var/log/extra",
       {}},
      {"a file included twice is read once",
       {{kConf, "$IncludeConfig /etc/x.conf\n$IncludeConfig /etc/x.conf\n"},
        {"/etc/x.conf", "authpriv.* @h\n"}},
       "",
       {"/etc/x.conf:1: authpriv action is not a file, not monitored: @h"}},
      {"what is missing: said when required and named without wildcards",
       {{kConf,
         "$IncludeConfig /etc/none/*.conf\n"
         "include(file=\"/etc/gone.conf\" mode=\"optional\")\n"
         "$IncludeConfig /etc/missing.conf\n"
         "include(file=\"missing2.conf\")\n"
         "authpriv.* /var/log/secure\n"}},
       "/var/log/secure",
       {"/etc/rsyslog.conf:3: included file /etc/missing.conf not found",
        "/etc/rsyslog.conf:4: included file /etc/missing2.conf not found"}},
      {"includes that cannot be followed",
       {{kConf,
         "include(file=\"\")\n"
         "include(mode=\"optional\")\n"
         "include(file=/etc/x.conf)\n"
         "include(file=\"/etc/x.conf\"\n"}},
       "",
       {"/etc/rsyslog.conf:1: include without a file",
        "/etc/rsyslog.conf:2: include(...) without file=, not followed",
        "/etc/rsyslog.conf:3: include(...) not understood (parameter file has no quoted value), "
        "not followed",
        "/etc/rsyslog.conf:4: include( not closed, not followed"}},
  };
  // The order of the files in a map initializer has no effect, since std::map sorts by path.
  // Expected problems follow the order of reading instead. In the row for a file included twice, a
  // single problem for /etc/x.conf:1 proves that the second include did not read it again.
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    // Find replaces the whole of /etc, so a row sees just the files in its own map.
    EXPECT_EQ(*c.pszFile != '\0', Find(c.mapFiles));
    EXPECT_EQ(c.pszFile, m_strFile);
    EXPECT_EQ(c.vecProblems, m_vecProblems);
  }
}

// An include of a file already being read is a loop and is not followed;
// the other files the same pattern names still are, in their place.
TEST_F(SyslogConfReaderTest, IncludeLoopsAreSaidAndSkipped) {
  EXPECT_TRUE(Find({{kConf, "$IncludeConfig /etc/rsyslog.d/*.conf\n"},
                    {"/etc/rsyslog.d/a.conf",
                     "include(file=\"/etc/rsyslog.conf\")\n"
                     "$IncludeConfig /etc/rsyslog.d/*.conf\n"
                     "authpriv.* /var/log/a\n"},
                    {"/etc/rsyslog.d/b.conf", "authpriv.* /var/log/b\n"}}));
  EXPECT_EQ("/var/log/b", m_strFile);
  EXPECT_EQ((std::vector<std::string>{
                "/etc/rsyslog.d/a.conf:1: include of /etc/rsyslog.conf loops, not followed",
                "/etc/rsyslog.d/a.conf:2: include of /etc/rsyslog.d/a.conf loops, not followed"}),
            m_vecProblems);

  // The shortest loop: the relative name resolves against /etc and gives kConf itself. With no
  // other rule left, the call returns false.
  EXPECT_FALSE(Find({{kConf, "$IncludeConfig rsyslog.conf\n"}}));
  EXPECT_EQ(std::vector<std::string>{"/etc/rsyslog.conf:1: include of /etc/rsyslog.conf loops, "
                                     "not followed"},
            m_vecProblems);
}

// Includes nest kMaxDepth deep below the file asked for; at most kMaxFiles
// files are read and kMaxFileSize bytes of each; what lies beyond is said.
TEST_F(SyslogConfReaderTest, IncludesAndFilesAreBounded) {
  // Pinned because the chains of 8 and 9 files below and the expected d8.conf text depend on it.
  ASSERT_EQ(8, CSyslogConfReader::kMaxDepth);
  // kConf includes /etc/d1.conf, which includes /etc/d2.conf ...
  auto chain = [](int nFiles) {
    // The relative name d1.conf resolves to /etc/d1.conf, as kConf lies in /etc.
    std::map<std::string, std::string> mapFiles = {{kConf, "$IncludeConfig d1.conf\n"}};
    // Files 1 to nFiles - 1 include their successor, and the last one, written after the loop,
    // holds the only rule. A path can therefore come back only if the whole chain was followed.
    for (int i = 1; i < nFiles; ++i) {
      mapFiles["/etc/d" + std::to_string(i) + ".conf"] =
          "include(file=\"d" + std::to_string(i + 1) + ".conf\")\n";
    }
    mapFiles["/etc/d" + std::to_string(nFiles) + ".conf"] = "authpriv.* /var/log/deep\n";
    return mapFiles;
  };
  // d8.conf lies 8 includes below kConf, just at the limit.
  EXPECT_TRUE(Find(chain(8)));
  EXPECT_EQ("/var/log/deep", m_strFile);
  EXPECT_TRUE(m_vecProblems.empty());
  // One level more: d8.conf is still read, but its include of d9.conf is refused, so the problem
  // is placed at d8.conf:1.
  EXPECT_FALSE(Find(chain(9)));
  EXPECT_EQ(std::vector<std::string>{"/etc/d8.conf:1: include of /etc/d9.conf nested too deep, not "
                                     "followed"},
            m_vecProblems);

  std::string strLimit = "authpriv.* /var/log/limit\n";
  // Pads the rule with newlines to exactly the permitted size. Blank lines are no rules, so the
  // padding adds neither a match nor a problem.
  strLimit.resize(CSyslogConfReader::kMaxFileSize, '\n');
  EXPECT_TRUE(Find({{kConf, strLimit}}));
  EXPECT_EQ("/var/log/limit", m_strFile);
  // The extra newline makes big.conf one byte too large. Its rule must not count even though it
  // stands at the very start, and kConf's own next line is used instead.
  EXPECT_TRUE(Find({{kConf, "$IncludeConfig /etc/big.conf\nauthpriv.* /var/log/after\n"},
                    {"/etc/big.conf", strLimit + "\n"}}));
  EXPECT_EQ("/var/log/after", m_strFile);
  EXPECT_EQ(std::vector<std::string>{"/etc/big.conf: not read, larger than 1048576 bytes"},
            m_vecProblems);
  // The same limit holds for the file asked for, and there nothing is left to search, so the
  // result is false.
  EXPECT_FALSE(Find({{kConf, strLimit + "\n"}}));
  EXPECT_EQ(std::vector<std::string>{"/etc/rsyslog.conf: not read, larger than 1048576 bytes"},
            m_vecProblems);

  // 200 files of a bad rule each: 127 are read beside kConf, and a bounded
  // number of lines says so.
  ASSERT_EQ(128, CSyslogConfReader::kMaxFiles);
  // kConf counts towards the 128 files, which leaves room for 127 of the 200 the pattern matches.
  std::map<std::string, std::string> mapMany = {{kConf, "$IncludeConfig /etc/rsyslog.d/*\n"}};
  for (int i = 0; i < 200; ++i) {
    // Starting at 1000 keeps all names four digits long, so name order equals number order and the
    // entries checked below can be foretold.
    mapMany["/etc/rsyslog.d/" + std::to_string(1000 + i)] = "authpriv.* @h\n";
  }
  EXPECT_FALSE(Find(mapMany));
  // 32 problems are kept in full and one closing line counts the rest. This is an ASSERT because
  // the checks after it index up to element 32. The total is 127 bad rules plus one for the file
  // limit, 128 in all, and 128 - 32 leaves the 96 named in the last line.
  ASSERT_EQ(33u, m_vecProblems.size());
  EXPECT_EQ("/etc/rsyslog.d/1000:1: authpriv action is not a file, not monitored: @h",
            m_vecProblems[0]);
  EXPECT_EQ("/etc/rsyslog.d/1031:1: authpriv action is not a file, not monitored: @h",
            m_vecProblems[31]);
  // 95 more bad rules and the file past the limit.
  EXPECT_EQ("96 more problems in /etc/rsyslog.conf and its includes", m_vecProblems[32]);
}

// A missing, unreadable or empty file gives nothing and says nothing; what
// the caller holds is added to, never replaced.
TEST_F(SyslogConfReaderTest, OutputsAreAddedTo) {
  m_root.Remove("/etc");
  // Both outputs start filled, so a call that cleared or assigned them would show.
  std::string strFile = "kept:";
  std::vector<std::string> vecProblems = {"earlier"};
  EXPECT_FALSE(CSyslogConfReader::FindAuthprivFile(kConf, strFile, vecProblems));
  // A directory now has the configuration's name, so the path exists but cannot be read as a file.
  m_root.MakeDir(kConf);
  EXPECT_FALSE(CSyslogConfReader::FindAuthprivFile(kConf, strFile, vecProblems));
  // The directory has to go before a regular file can take the same name.
  m_root.Remove(kConf);
  m_root.WriteFile(kConf, "");
  EXPECT_FALSE(CSyslogConfReader::FindAuthprivFile(kConf, strFile, vecProblems));
  // Checked once after three failed calls: a missing path, a directory and an empty file.
  EXPECT_EQ("kept:", strFile);
  EXPECT_EQ(std::vector<std::string>{"earlier"}, vecProblems);

  m_root.WriteFile(kConf, "authpriv.* @h\nauthpriv.* /var/log/secure\n");
  EXPECT_TRUE(CSyslogConfReader::FindAuthprivFile(kConf, strFile, vecProblems));
  // The path is joined directly to the old text, so a caller that wants the path alone must pass
  // an empty string.
  EXPECT_EQ("kept:/var/log/secure", strFile);
  EXPECT_EQ(
      (std::vector<std::string>{
          "earlier", "/etc/rsyslog.conf:1: authpriv action is not a file, not monitored: @h"}),
      vecProblems);
}

}  // namespace
