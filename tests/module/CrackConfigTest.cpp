#include "CrackConfig.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vek/HostHarness.h"
#include "support/HostCapture.h"
#include "support/TempRoot.h"

namespace {

const char kAppDir[] = "/opt/agent";
const char kConfigPath[] = "/opt/agent/conf/crack_config";

// The settings file, read when the singleton is created, under an
// application directory inside a private root.
class CrackConfigReadTest : public ::testing::Test {
 protected:
  void SetUp() override { m_host.SetApplicationDir(kAppDir); }

  void TearDown() override {
    while (CSingleton<CCrackConfig>::GetInstance() != nullptr) {
      CSingleton<CCrackConfig>::RemoveInstance();
    }
  }

  // Creates the singleton, which reads the file, and takes its two settings.
  void Load(int& nWarnCount, bool& bCreateKey) {
    CCrackConfig* pConfig = CSingleton<CCrackConfig>::NewInstance();
    ASSERT_NE(nullptr, pConfig);
    nWarnCount = pConfig->GetRdpWarnCount();
    bCreateKey = pConfig->GetEnableRdpKey();
    CSingleton<CCrackConfig>::RemoveInstance();
    ASSERT_EQ(nullptr, CSingleton<CCrackConfig>::GetInstance());
  }

  vek::CHostHarness m_host;  // the application directory
  CTempRoot m_root;
  CHostCapture m_capture;
};

// Program tags that name sshd besides its own: from the file, or from the
// host in its place; names a header cannot hold are left out with a line.
TEST_F(CrackConfigReadTest, SshdTagsComeFromTheFileOrTheHost) {
  struct stTagsCase {
    const char* pszFile;  // the sshd_tags line, or null for none
    const char* pszHost;  // what the host gives, or null
    std::vector<std::string> vecTags;
    bool bLeftOut;
  };
  const std::string strLong(65, 'x');
  const stTagsCase cases[] = {
      {nullptr, nullptr, {}, false},
      {"sshd_tags = web-sshd, jail1/sshd\n", nullptr, {"web-sshd", "jail1/sshd"}, false},
      {"SSHD_TAGS=a b\tc,,d\n", nullptr, {"a", "b", "c", "d"}, false},
      {"sshd_tags = box[1], ok, x:y\n", nullptr, {"ok"}, true},
      {nullptr, "container1,container2", {"container1", "container2"}, false},
      {"sshd_tags = fromfile\n", "fromhost", {"fromhost"}, false},
  };
  for (const stTagsCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszFile ? c.pszFile : "-") + " / " + (c.pszHost ? c.pszHost : "-"));
    m_root.Remove(kConfigPath);
    if (c.pszFile != nullptr) m_root.WriteFile(kConfigPath, c.pszFile);
    vek::CHostHarness host;
    if (c.pszHost != nullptr) host.SetModuleSetting("sshd_tags", c.pszHost);
    m_capture.Clear();
    CCrackConfig* pConfig = CSingleton<CCrackConfig>::NewInstance();
    EXPECT_EQ(c.vecTags, pConfig->GetSshdTags());
    EXPECT_EQ(c.bLeftOut ? 1u : 0u, m_capture.CountLogs("sshd_tags: 2 names left out"));
    CSingleton<CCrackConfig>::RemoveInstance();
  }
  size_t nLeftOut = 0;
  std::string strMany;
  for (int i = 0; i < 40; ++i) strMany += "t" + std::to_string(i) + ",";
  EXPECT_EQ(CCrackConfig::kMaxSshdTags, CCrackConfig::ParseSshdTags(strMany, nLeftOut).size());
  EXPECT_EQ(8u, nLeftOut);
  EXPECT_TRUE(CCrackConfig::ParseSshdTags(strLong, nLeftOut).empty());
  EXPECT_EQ(1u, nLeftOut);
}

TEST_F(CrackConfigReadTest, FileLivesUnderTheApplicationDirectory) {
  CCrackConfig* pConfig = CSingleton<CCrackConfig>::NewInstance();
  EXPECT_EQ(kConfigPath, pConfig->GetCrackCfgFilePath());
}

struct stConfigCase {
  const char* pszContent;  // null: no file
  int nWarnCount;
  bool bCreateKey;
};

TEST_F(CrackConfigReadTest, ReadsTheTwoKeysOfTheUnnamedSection) {
  const stConfigCase cases[] = {
      {nullptr, 6, false},
      {"", 6, false},
      {"create_rdp_key = 1\n", 6, true},
      {"rdp_warn_count = 10\ncreate_rdp_key = 1\n", 10, true},
      {"rdp_warn_count=3\r\ncreate_rdp_key=0\r\n", 3, false},
      {"[rdp]\nrdp_warn_count = 10\ncreate_rdp_key = 1\n", 6, false},
      {"rdp_warn_count = 8\n[rdp]\nrdp_warn_count = 10\ncreate_rdp_key = 1\n", 8, false},
      {"RDP_WARN_COUNT = 9\nCreate_Rdp_Key = 1\n", 9, true},
      {"; comment\n# comment\nrdp_warn_count = 11\n", 11, false},
      {"create_rdp_key = 2\n", 6, true},
      {"create_rdp_key = yes\n", 6, false},
      {"rdp_warn_count = abc\n", 0, false},
  };
  for (const stConfigCase& c : cases) {
    SCOPED_TRACE(c.pszContent ? c.pszContent : "(no file)");
    m_root.Remove(kConfigPath);
    if (c.pszContent != nullptr) m_root.WriteFile(kConfigPath, c.pszContent);
    m_capture.Clear();
    int nWarnCount = -1;
    bool bCreateKey = false;
    Load(nWarnCount, bCreateKey);
    EXPECT_EQ(c.nWarnCount, nWarnCount);
    EXPECT_EQ(c.bCreateKey, bCreateKey);
    EXPECT_TRUE(m_capture.Logs().empty());
  }
}

TEST_F(CrackConfigReadTest, UnloadableFileKeepsTheDefaults) {
  std::string strContent = "rdp_warn_count = 10\ncreate_rdp_key = 1\n";
  while (strContent.size() <= 1024 * 1024) strContent += "; padding padding padding\n";
  m_root.WriteFile(kConfigPath, strContent);
  int nWarnCount = -1;
  bool bCreateKey = true;
  Load(nWarnCount, bCreateKey);
  EXPECT_EQ(6, nWarnCount);
  EXPECT_FALSE(bCreateKey);
  std::vector<CHostCapture::stLogLine> vecLogs = m_capture.Logs();
  ASSERT_EQ(1u, vecLogs.size());
  EXPECT_EQ("Read Crack Cfg Fail", vecLogs[0].strText);
  EXPECT_EQ(2, vecLogs[0].nLevel);
}

TEST_F(CrackConfigReadTest, FailedReadKeepsWhatWasLoaded) {
  m_root.WriteFile(kConfigPath, "rdp_warn_count = 10\ncreate_rdp_key = 1\n");
  CCrackConfig* pConfig = CSingleton<CCrackConfig>::NewInstance();
  ASSERT_EQ(10, pConfig->GetRdpWarnCount());

  EXPECT_FALSE(pConfig->ReadCfg("/opt/agent/conf/missing"));
  m_root.MakeDir("/opt/agent/conf/dir");
  EXPECT_FALSE(pConfig->ReadCfg("/opt/agent/conf/dir"));
  EXPECT_TRUE(m_capture.Logs().empty());
  EXPECT_EQ(10, pConfig->GetRdpWarnCount());
  EXPECT_TRUE(pConfig->GetEnableRdpKey());

  m_root.WriteFile("/opt/agent/conf/other", "create_rdp_key = 0\n");
  EXPECT_TRUE(pConfig->ReadCfg("/opt/agent/conf/other"));
  EXPECT_EQ(6, pConfig->GetRdpWarnCount());
  EXPECT_FALSE(pConfig->GetEnableRdpKey());
}

}  // namespace
