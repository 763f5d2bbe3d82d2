/*
 * Checks how the configuration file and durations are turned into ban settings, and how errors are
 * worded. Read writes a text to a temporary root, passes it through ReadBanConfig and reduces the
 * result to one line, so each table row is just a file content and the line expected. Describe
 * supplies that line for good files, and also shows that a bad file changed nothing. Further tests
 * cover a missing file, the shipped file, and ParseBanDuration and FormatBanDuration on their own.
 */
#include "ban/BanConfig.h"

#include <string>

#include <gtest/gtest.h>

#include "ban/BanDuration.h"
#include "support/TempRoot.h"

namespace {

// The settings in one line, to compare whole.
std::string Describe(const stBanConfig& config) {
  std::string strIgnore;
  for (const CNetPrefix& prefix : config.vecIgnore) {
    strIgnore += (strIgnore.empty() ? "" : " ") + prefix.ToString();
  }
  return std::to_string(config.nMaxRetry) + " " + std::to_string(config.nFindTime) + " " +
         std::to_string(config.nBanTime) + " " + std::to_string(config.nBanTimeMax) + " [" +
         strIgnore + "] " + std::to_string(config.nIpv4Prefix) + " " +
         std::to_string(config.nIpv6Prefix) + (config.bDryRun ? " dry" : "");
}

// In the order Describe prints them: maxretry, findtime, bantime and bantime_max in seconds, the
// ignore list in brackets, then the IPv4 and IPv6 prefix lengths.
const char kDefaults[] = "5 600 3600 604800 [] 32 64";

class BanConfigReadTest : public ::testing::Test {
 protected:
  std::string Path() const { return m_root.RealPath("/etc/crackhost/crackhost.conf"); }

  // Reads `strContent` as the file; "ok: SETTINGS" or "error: REASON" with
  // the path shown as FILE.
  std::string Read(const std::string& strContent) {
    m_root.WriteFile("/etc/crackhost/crackhost.conf", strContent);
    stBanConfig config;
    // Starts false so that the check after a successful read proves that ReadBanConfig set it.
    bool bFound = false;
    std::string strError;
    if (!ReadBanConfig(Path(), true, config, bFound, strError)) {
      // This holds even for good lines above the bad one: with maxretry = 3 followed by an unknown
      // key, maxretry is still 5 afterwards.
      EXPECT_EQ(kDefaults, Describe(config)) << "a bad file leaves the settings as they were";
      size_t nAt = strError.find(Path());
      if (nAt != std::string::npos) strError.replace(nAt, Path().size(), "FILE");
      return "error: " + strError;
    }
    EXPECT_TRUE(bFound);
    return "ok: " + Describe(config);
  }

  CTempRoot m_root;
};

TEST_F(BanConfigReadTest, ReadsEveryKeyOfSectionBan) {
  struct stCase {
    const char* pszContent;
    const char* pszResult;
  };
  const stCase cases[] = {
      {"", "ok: 5 600 3600 604800 [] 32 64"},
      {"[ban]\n"
       "maxretry = 3\n"
       "findtime = 15m\n"
       "bantime = 2h\n"
       "bantime_max = 2w\n"
       "ignoreip = 192.0.2.0/24, 2001:db8::1 10.1.2.3,,\t198.51.100.9/32\n"
       "ipv4_prefix = 24\n"
       "ipv6_prefix = 56\n"
       "dry_run = yes\n",
       "ok: 3 900 7200 1209600 [192.0.2.0/24 2001:db8::1 10.1.2.3 198.51.100.9] 24 56 dry"},
      {"[ban]\nfindtime = 90\nbantime = 1d\nbantime_max = 1d\n", "ok: 5 90 86400 86400 [] 32 64"},
      {"[ban]\nbantime = 600s\nbantime_max = 10m\ndry_run = off\n", "ok: 5 600 600 600 [] 32 64"},
      {"[BAN]\nMaxRetry = 7\nDRY_RUN = True\n", "ok: 7 600 3600 604800 [] 32 64 dry"},
      {"[ban]\nignoreip = 192.0.2.9/24\n", "ok: 5 600 3600 604800 [192.0.2.0/24] 32 64"},
      {"[ban]\nignoreip =\n", "ok: 5 600 3600 604800 [] 32 64"},
      {"maxretry = 9\n[metrics]\nport = 9\n[ban]\n; a comment\n# another\nmaxretry=2\r\n",
       "ok: 2 600 3600 604800 [] 32 64"},
      {"[ban]\nmaxretry = 4\nmaxretry = 6\n", "ok: 6 600 3600 604800 [] 32 64"},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszContent);
    EXPECT_EQ(c.pszResult, Read(c.pszContent));
  }
}

TEST_F(BanConfigReadTest, ABadValueNamesTheFileTheLineAndTheKey) {
  struct stCase {
    const char* pszContent;
    const char* pszResult;
  };
  const stCase cases[] = {
      {"[ban]\nmaxretry = 0\n",
       "error: FILE:2: maxretry: want a whole number from 1 to 1000, not \"0\""},
      {"[ban]\nmaxretry = five\n",
       "error: FILE:2: maxretry: want a whole number from 1 to 1000, not \"five\""},
      {"[ban]\nmaxretry = +5\n",
       "error: FILE:2: maxretry: want a whole number from 1 to 1000, not \"+5\""},
      {"[ban]\nmaxretry = 1001\n",
       "error: FILE:2: maxretry: want a whole number from 1 to 1000, not \"1001\""},
      {"[ban]\nmaxretry =\n", "error: FILE:2: maxretry: needs a value"},
      {"# settings\n[ban]\n; the count\n\nmaxretry = 5 ; five\n",
       "error: FILE:5: maxretry: want a whole number from 1 to 1000, not \"5 ; five\""},
      {"[ban]\nfindtime = 10x\n",
       "error: FILE:2: findtime: not a duration: \"10x\" (want seconds, or a number and s, m, h, "
       "d, w)"},
      {"[ban]\nfindtime = -10\n",
       "error: FILE:2: findtime: not a duration: \"-10\" (want seconds, or a number and s, m, h, "
       "d, w)"},
      {"[ban]\nbantime = 0h\n", "error: FILE:2: bantime: a duration of zero: \"0h\""},
      {"[ban]\nbantime_max = 53w\n",
       "error: FILE:2: bantime_max: duration \"53w\" is longer than 52w"},
      {"[ban]\nbantime = 2h\nbantime_max = 1h\n",
       "error: FILE:3: bantime_max: bantime_max (1h) is shorter than bantime (2h)"},
      {"[ban]\nbantime = 2w\n",
       "error: FILE:2: bantime: bantime_max (1w) is shorter than bantime (2w)"},
      {"[ban]\nignoreip = 192.0.2.1, 192.0.2.300\n",
       "error: FILE:2: ignoreip: not an address or prefix: \"192.0.2.300\""},
      {"[ban]\nignoreip = example.org\n",
       "error: FILE:2: ignoreip: not an address or prefix: \"example.org\""},
      {"[ban]\nipv4_prefix = 8\n",
       "error: FILE:2: ipv4_prefix: want a prefix length from 16 to 32, not \"8\""},
      {"[ban]\nipv6_prefix = 129\n",
       "error: FILE:2: ipv6_prefix: want a prefix length from 32 to 128, not \"129\""},
      {"[ban]\ndry_run = maybe\n", "error: FILE:2: dry_run: want yes or no, not \"maybe\""},
      {"[ban]\nmaxretry = 3\nmaxretries = 3\n",
       "error: FILE:3: unknown key \"maxretries\" in [ban] (known: maxretry, findtime, bantime, "
       "bantime_max, ignoreip, ipv4_prefix, ipv6_prefix, dry_run)"},
      {"[ban]\nmaxretry 3\n", "error: FILE:2: not a KEY = VALUE line in [ban]"},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszContent);
    EXPECT_EQ(c.pszResult, Read(c.pszContent));
  }
}

TEST_F(BanConfigReadTest, AMissingFileIsAnErrorOnlyWhenNamed) {
  stBanConfig config;
  // Starts true, the opposite of the expected result, so a call that left it untouched would be
  // noticed.
  bool bFound = true;
  std::string strError;
  EXPECT_TRUE(ReadBanConfig(Path(), false, config, bFound, strError)) << strError;
  EXPECT_FALSE(bFound);
  EXPECT_EQ(kDefaults, Describe(config));
  EXPECT_FALSE(ReadBanConfig(Path(), true, config, bFound, strError));
  EXPECT_EQ("cannot read configuration file " + Path() + ": No such file or directory", strError);
  // A directory at the path is an error even when the file was not named: only absence is excused.
  m_root.MakeDir("/etc/crackhost/crackhost.conf");
  EXPECT_FALSE(ReadBanConfig(Path(), false, config, bFound, strError));
  EXPECT_EQ("cannot read configuration file " + Path() + ": it is a directory", strError);
}

// The shipped file shows the defaults commented out: with every "#key ="
// line taken in, it reads as the defaults.
TEST_F(BanConfigReadTest, TheShippedFileShowsTheDefaults) {
  std::string strShipped;
  FILE* pFile = fopen(CRACK_SHIPPED_CONFIG, "r");
  // Must stop the test here, since the reads below would otherwise use a null stream.
  ASSERT_NE(nullptr, pFile) << CRACK_SHIPPED_CONFIG;
  char szLine[4096];
  int nKeys = 0;
  while (fgets(szLine, sizeof(szLine), pFile) != nullptr) {
    std::string strLine = szLine;
    // Tells a disabled setting from prose: "#maxretry = 5" has no blank after the sign and
    // contains " =", so it is uncommented, while "# some text" stays a comment. The size test
    // comes first so that the second character exists.
    if (strLine.size() > 1 && strLine[0] == '#' && strLine[1] != ' ' && strLine[1] != '\n' &&
        strLine.find(" =") != std::string::npos) {
      strLine.erase(0, 1);
      ++nKeys;
    }
    strShipped += strLine;
  }
  fclose(pFile);
  // Without this count the test could pass for the wrong reason: a file whose settings were all
  // left commented out would read as the defaults too. Eight is the number of keys that [ban]
  // knows, so a new key has to be added to the shipped file and here.
  EXPECT_EQ(8, nKeys);
  EXPECT_EQ(std::string("ok: ") + kDefaults, Read(strShipped));
}

TEST(BanDurationTest, ReadsAndShowsDurations) {
  struct stCase {
    const char* pszText;
    long nSeconds;  // -1: an error
  };
  // One whole number with at most one lower-case unit is accepted. Blanks around it are allowed,
  // but not between number and unit. The upper limit is 52 weeks, 52 * 604800 = 31449600 s, and is
  // itself still valid.
  const stCase cases[] = {
      {"600", 600},   {"600s", 600},         {"10m", 600}, {"1h", 3600}, {" 1d ", 86400},
      {"1w", 604800}, {"52w", 31449600},     {"53w", -1},  {"0", -1},    {"", -1},
      {"m", -1},      {"1.5h", -1},          {"1 h", -1},  {"1H", -1},   {"1h30m", -1},
      {"-5", -1},     {"9999999999999", -1},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszText);
    // Preset to the error mark, so the comparison below also shows that a refused text does not
    // leave some other number behind.
    long nSeconds = -1;
    std::string strError;
    bool bOk = ParseBanDuration(c.pszText, nSeconds, strError);
    EXPECT_EQ(c.nSeconds >= 0, bOk) << strError;
    EXPECT_EQ(c.nSeconds, nSeconds);
  }
  EXPECT_EQ("0s", FormatBanDuration(0));
  EXPECT_EQ("45s", FormatBanDuration(45));
  EXPECT_EQ("1m 40s", FormatBanDuration(100));
  // Smaller parts are cut off, not rounded. 3605 s is 1h 0m 5s and shows as "1h": the seconds are
  // not pulled up beside the hours when the minutes are zero.
  EXPECT_EQ("1h", FormatBanDuration(3605));
  // At most two units are shown, so this output cannot always be read back: ParseBanDuration
  // refuses combined forms such as "1h30m".
  EXPECT_EQ("2d 3h", FormatBanDuration(2 * 86400 + 3 * 3600 + 59));
  EXPECT_EQ("1w 1d", FormatBanDuration(8 * 86400));
}

}  // namespace
