#include "EventCheck/SshdConfigReader.h"

#include <string>

#include <gtest/gtest.h>

#include "support/TempRoot.h"

namespace {

const char kConfig[] = "/etc/ssh/sshd_config";

// "Port N\n" for N = nFirst, nFirst + 1, ... , nCount lines.
std::string PortLines(int nFirst, int nCount) {
  std::string strConfig;
  for (int i = 0; i < nCount; ++i) strConfig += "Port " + std::to_string(nFirst + i) + "\n";
  return strConfig;
}

// The ports and the limit of attempts read from one sshd configuration in a
// private root. Every out-parameter starts with a value the reader must
// replace.
class SshdConfigReaderTest : public ::testing::Test {
 protected:
  bool Read(const std::string& strConfig) {
    m_root.WriteFile(kConfig, strConfig);
    return ReadPath(kConfig);
  }
  bool ReadPath(const std::string& strPath) {
    m_strPort = m_strPortList = m_strProblem = "stale";
    m_nMaxAuthTries = -1;
    return CSshdConfigReader::ReadPorts(strPath, m_strPort, m_strPortList, m_nMaxAuthTries,
                                        m_strProblem);
  }

  CTempRoot m_root;
  std::string m_strPort;
  std::string m_strPortList;
  std::string m_strProblem;
  int m_nMaxAuthTries = -1;
};

TEST_F(SshdConfigReaderTest, ReadsThePortsAsWritten) {
  const std::string strTwelve = PortLines(2201, 12);
  const std::string strTenThenTwoOnALine =
      PortLines(2201, 10) + "Port 2211 Port 2212\n" + PortLines(2213, 1);
  struct stCase {
    std::string strConfig;
    bool bFound;
    const char* pszPort;
    const char* pszPortList;
  } const cases[] = {
      {"Port 2222\n", true, "2222", "2222"},
      {"Port 2222\nPort 22\n", true, "2222", "2222,22"},
      {"Port 2222 Port 2223\n", true, "2222", "2222,2223"},
      {"\t Port 2222\t\r\n", true, "2222", "2222"},
      {"Port 2222", true, "2222", "2222"},  // no line end
      {"Port  2222\n", true, "2222", "2222"},
      {"Port 2222\t3333\n", true, "2222", "2222"},
      {"Port abc\n", true, "abc", "abc"},  // taken as written, not checked
      {"ListenAddress 0.0.0.0:2200\n\n\nPort 2222\n", true, "2222", "2222"},
      // comments
      {"Port 2222   # admin port\n", true, "2222", "2222"},
      {"#Port 2222\n", false, "22", "22"},
      {"   # Port 2222\n", false, "22", "22"},
      {"AddressFamily any # Port 2222\n", false, "22", "22"},
      // the keyword as written, followed by one blank and another field
      {"port 2222\n", false, "22", "22"},
      {"PORT 2222\n", false, "22", "22"},
      {"Port\t2222\n", false, "22", "22"},
      {"Port=2222\n", false, "22", "22"},
      {"GatewayPorts yes\n", false, "22", "22"},
      {"Port\nPort \n", false, "22", "22"},
      // at most kMaxPorts + 1: the count is checked before each line
      {strTwelve, true, "2201", "2201,2202,2203,2204,2205,2206,2207,2208,2209,2210,2211"},
      {strTenThenTwoOnALine, true, "2201",
       "2201,2202,2203,2204,2205,2206,2207,2208,2209,2210,2211,2212"},
  };
  ASSERT_EQ(10, CSshdConfigReader::kMaxPorts);
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.strConfig);
    EXPECT_EQ(c.bFound, Read(c.strConfig));
    EXPECT_EQ(c.pszPort, m_strPort);
    EXPECT_EQ(c.pszPortList, m_strPortList);
    EXPECT_EQ("", m_strProblem);
  }
}

// As sshd reads it: the first line before any "Match" whose first word is
// MaxAuthTries in any case, blanks or "=" before the number, a number from 1
// to kMaxAuthTriesLimit.
TEST_F(SshdConfigReaderTest, ReadsMaxAuthTriesAsSshdDoes) {
  struct stCase {
    std::string strConfig;
    int nMaxAuthTries;
  } const cases[] = {
      {"", 6},
      {"MaxAuthTries 3\n", 3},
      {"maxauthtries=4\n", 4},
      {"MAXAUTHTRIES = 5\n", 5},
      {"\t MaxAuthTries\t7   # seven\r\n", 7},
      {"MaxAuthTries 2", 2},
      {"#MaxAuthTries 3\n", 6},
      {"# MaxAuthTries 3\nMaxAuthTries 4\n", 4},
      // the first line decides, even when its value is no good
      {"MaxAuthTries 3\nMaxAuthTries 9\n", 3},
      {"MaxAuthTries many\nMaxAuthTries 9\n", 6},
      {"MaxAuthTries\nMaxAuthTries 9\n", 6},
      // bounds
      {"MaxAuthTries 0\n", 6},
      {"MaxAuthTries -3\n", 6},
      {"MaxAuthTries 1\n", 1},
      {"MaxAuthTries 1000\n", 1000},
      {"MaxAuthTries 1001\n", 6},
      {"MaxAuthTries 99999999999999999999\n", 6},
      {"MaxAuthTries 4x\n", 6},
      {"MaxAuthTriesX 3\n", 6},
      // a Match block's value is not the global one
      {"Port 2222\nMatch User bob\n  MaxAuthTries 2\n", 6},
      {"match all\nMaxAuthTries 2\n", 6},
      {"MaxAuthTries 4\nMatch User bob\n  MaxAuthTries 2\n", 4},
      // read however many ports come first
      {PortLines(2201, 12) + "MaxAuthTries 2\n", 2},
  };
  ASSERT_EQ(6, CSshdConfigReader::kDefaultMaxAuthTries);
  ASSERT_EQ(1000, CSshdConfigReader::kMaxAuthTriesLimit);
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.strConfig);
    Read(c.strConfig);
    EXPECT_EQ(c.nMaxAuthTries, m_nMaxAuthTries);
  }
}

// LogLevel as sshd reads it, like MaxAuthTries; and what each level hides.
TEST_F(SshdConfigReaderTest, ReadsTheLogLevelAndSaysWhatItHides) {
  struct stCase {
    std::string strConfig;
    const char* pszLevel;
    const char* pszNoteStart;  // "" for no note
  } const cases[] = {
      {"", "INFO", "sshd logs at LogLevel INFO: a key it refuses is not logged"},
      {"LogLevel VERBOSE\n", "VERBOSE", ""},
      {"loglevel=debug3\n", "DEBUG3", ""},
      {"LOGLEVEL  info # the default\n", "INFO", "sshd logs at LogLevel INFO"},
      {"LogLevel ERROR\n", "ERROR", "sshd logs at LogLevel ERROR: it writes no failed login"},
      {"LogLevel QUIET\n", "QUIET", "sshd logs at LogLevel QUIET"},
      {"#LogLevel VERBOSE\n", "INFO", "sshd logs at LogLevel INFO"},
      {"LogLevel LOUD\nLogLevel VERBOSE\n", "INFO", "sshd logs at LogLevel INFO"},
      {"LogLevel VERBOSE\nLogLevel ERROR\n", "VERBOSE", ""},
      {"Match Address 10.0.0.0/8\n  LogLevel VERBOSE\n", "INFO", "sshd logs at LogLevel INFO"},
      {PortLines(2201, 12) + "MaxAuthTries 2\nLogLevel VERBOSE\n", "VERBOSE", ""},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.strConfig);
    m_root.WriteFile(kConfig, c.strConfig);
    CSshdConfigReader::stSshdConfig config;
    std::string strProblem;
    CSshdConfigReader::Read(kConfig, config, strProblem);
    EXPECT_TRUE(config.bRead);
    EXPECT_EQ(c.pszLevel, config.strLogLevel);
    const std::string strNote = CSshdConfigReader::LogLevelNote(config.strLogLevel);
    EXPECT_EQ(0u, strNote.rfind(c.pszNoteStart, 0)) << strNote;
    EXPECT_EQ(*c.pszNoteStart == '\0', strNote.empty());
  }
  CSshdConfigReader::stSshdConfig config;
  std::string strProblem;
  EXPECT_FALSE(CSshdConfigReader::Read("/etc/ssh/no_such_config", config, strProblem));
  EXPECT_FALSE(config.bRead);
  EXPECT_EQ("INFO", config.strLogLevel);
}

// A file that is not there or not read names no port; one that exists but
// is not read says why.
TEST_F(SshdConfigReaderTest, FileThatIsNotReadNamesNoPort) {
  std::string strLimit = "Port 2222\nMaxAuthTries 3\n";
  strLimit.resize(CSshdConfigReader::kMaxFileSize, '#');
  m_root.WriteFile("/srv/limit", strLimit);
  m_root.WriteFile("/srv/larger", strLimit + "\n");
  m_root.WriteFile("/srv/empty", "");
  m_root.MakeDir("/srv/dir");
  struct stCase {
    const char* pszPath;
    bool bFound;
    const char* pszPortList;
    int nMaxAuthTries;
    const char* pszProblem;
  } const cases[] = {
      {"/srv/limit", true, "2222", 3, ""},
      {"/srv/larger", false, "22", 6, "/srv/larger not read: larger than 1048576 bytes"},
      {"/srv/missing", false, "22", 6, ""},
      {"/srv/empty", false, "22", 6, ""},
      {"/srv/dir", false, "22", 6, "/srv/dir cannot be read"},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszPath);
    EXPECT_EQ(c.bFound, ReadPath(c.pszPath));
    EXPECT_EQ(c.pszPortList, m_strPort);
    EXPECT_EQ(c.pszPortList, m_strPortList);
    EXPECT_EQ(c.nMaxAuthTries, m_nMaxAuthTries);
    EXPECT_EQ(c.pszProblem, m_strProblem);
  }

  // The overload without the limit reads the same.
  std::string strPort, strPortList, strProblem = "stale";
  EXPECT_FALSE(CSshdConfigReader::ReadPorts("/srv/larger", strPort, strPortList, strProblem));
  EXPECT_EQ("22", strPortList);
  EXPECT_EQ("/srv/larger not read: larger than 1048576 bytes", strProblem);
  EXPECT_TRUE(CSshdConfigReader::ReadPorts("/srv/limit", strPort, strPortList, strProblem));
  EXPECT_EQ("2222", strPortList);
  EXPECT_EQ("", strProblem);
}

}  // namespace
