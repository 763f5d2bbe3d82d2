#include "vek/FileSystemRoot.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempRoot.h"
#include "vek/DirCom.h"
#include "vek/FileCom.h"
#include "vek/FileInfo.h"
#include "vek/FileUtil.h"

namespace {

struct stRootCase {
  const char* pszRoot;
  const char* pszGet;
  const char* pszPath;
  const char* pszResolved;
};

TEST(FileSystemRootTest, SetNormalisesAndResolveMapsAbsolutePaths) {
  const stRootCase cases[] = {
      {"", "/", "/var/log/secure", "/var/log/secure"},
      {"/", "/", "/var/log/secure", "/var/log/secure"},
      {"/tmp/root", "/tmp/root", "/var/log/secure", "/tmp/root/var/log/secure"},
      {"/tmp/root//", "/tmp/root", "/etc/rsyslog.conf", "/tmp/root/etc/rsyslog.conf"},
      {"/tmp/root", "/tmp/root", "conf/crack_config", "conf/crack_config"},
      {"/tmp/root", "/tmp/root", "", ""},
  };
  for (const stRootCase& c : cases) {
    SCOPED_TRACE(c.pszRoot);
    vek::CFileSystemRoot::Set(c.pszRoot);
    EXPECT_EQ(c.pszGet, vek::CFileSystemRoot::Get());
    EXPECT_EQ(c.pszResolved, vek::CFileSystemRoot::Resolve(c.pszPath));
  }
  vek::CFileSystemRoot::Set("/");
}

struct stHostDirCase {
  const char* pszHostDir;
  const char* pszPath;
  const char* pszResolved;
};

// The host's own directory stays on the real filesystem under any root; a
// path that only shares its first letters does not.
TEST(FileSystemRootTest, HostDirIsNeverResolvedUnderTheRoot) {
  const stHostDirCase cases[] = {
      {"/opt/crack/", "/opt/crack/conf/crack_config", "/opt/crack/conf/crack_config"},
      {"/opt/crack", "/opt/crack", "/opt/crack"},
      {"/opt/crack", "/opt/cracked/conf", "/tmp/root/opt/cracked/conf"},
      {"/opt/crack", "/var/log/auth.log", "/tmp/root/var/log/auth.log"},
      {"", "/opt/crack/conf", "/tmp/root/opt/crack/conf"},
  };
  vek::CFileSystemRoot::Set("/tmp/root");
  for (const stHostDirCase& c : cases) {
    SCOPED_TRACE(c.pszPath);
    vek::CFileSystemRoot::SetHostDir(c.pszHostDir);
    EXPECT_EQ(c.pszResolved, vek::CFileSystemRoot::Resolve(c.pszPath));
  }
  vek::CFileSystemRoot::SetHostDir("");
  vek::CFileSystemRoot::Set("/");
}

class FileAccessUnderRootTest : public ::testing::Test {
 protected:
  CTempRoot m_root;
};

TEST_F(FileAccessUnderRootTest, FileClassesSeeOnlyTheRoot) {
  m_root.WriteFile("/etc/ssh/sshd_config", "Port 2222\n");
  EXPECT_TRUE(vek::CFileInfo::exists("/etc/ssh/sshd_config"));
  EXPECT_EQ(10, vek::CFileInfo("/etc/ssh/sshd_config").size());
  EXPECT_TRUE(vek::CFileUtil::IsFile("/etc/ssh/sshd_config"));
  EXPECT_FALSE(vek::CFileUtil::IsDir("/etc/ssh/sshd_config"));
  EXPECT_TRUE(vek::CFileUtil::IsDir("/etc/ssh"));
  EXPECT_FALSE(vek::CFileUtil::IsFile("/etc/ssh"));
  std::string strContent;
  EXPECT_TRUE(vek::CFileUtil::ReadFullFile("/etc/ssh/sshd_config", strContent, 1024));
  EXPECT_EQ("Port 2222\n", strContent);

  // Present on the real system, absent under the root.
  EXPECT_FALSE(vek::CFileInfo("/proc/self/status").exists());
  EXPECT_EQ(-1, vek::CFileInfo("/proc/self/status").size());
  EXPECT_FALSE(vek::CFileUtil::IsDir("/proc"));
  vek::CFileCom missing("/proc/self/status");
  EXPECT_FALSE(missing.open(vek::CFileCom::FileComOpenRead));
  EXPECT_FALSE(missing.isOpen());
  EXPECT_FALSE(vek::CFileUtil::ReadFullFile("/proc/self/status", strContent, 1024));
  EXPECT_EQ("", strContent);
}

TEST_F(FileAccessUnderRootTest, ReadFullFileRefusesFilesOverTheLimit) {
  m_root.WriteFile("/var/log/ten", "0123456789");
  std::string strContent = "stale";
  EXPECT_TRUE(vek::CFileUtil::ReadFullFile("/var/log/ten", strContent, 10));
  EXPECT_EQ("0123456789", strContent);
  strContent = "stale";
  EXPECT_FALSE(vek::CFileUtil::ReadFullFile("/var/log/ten", strContent, 9));
  EXPECT_EQ("", strContent);
  m_root.WriteFile("/var/log/empty", "");
  EXPECT_TRUE(vek::CFileUtil::ReadFullFile("/var/log/empty", strContent, 0));
  EXPECT_FALSE(vek::CFileUtil::ReadFullFile("/var/log", strContent, 1024));
}

TEST_F(FileAccessUnderRootTest, ProbeFileSizeReportsStatusAndEnd) {
  m_root.WriteFile("/var/log/secure", std::string(1000, 'x'));
  long nStatSize = -1, nEndOffset = -1;
  ASSERT_TRUE(vek::CFileUtil::ProbeFileSize("/var/log/secure", nStatSize, nEndOffset));
  EXPECT_EQ(1000, nStatSize);
  EXPECT_EQ(1000, nEndOffset);
  nStatSize = nEndOffset = 7;
  EXPECT_FALSE(vek::CFileUtil::ProbeFileSize("/var/log/missing", nStatSize, nEndOffset));
  EXPECT_EQ(7, nStatSize);
  EXPECT_EQ(7, nEndOffset);
}

TEST_F(FileAccessUnderRootTest, FileComReadsWritesAndSeeks) {
  m_root.MakeDir("/var/log");
  {
    vek::CFileCom file("/var/log/new");
    ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenWrite));
    EXPECT_FALSE(file.open(vek::CFileCom::FileComOpenRead));  // already open
    EXPECT_TRUE(file.write("hello\n", 6));
  }
  {
    vek::CFileCom file("/var/log/new");
    ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenAppend));
    EXPECT_TRUE(file.write("world\n", 6));
  }
  EXPECT_EQ("hello\nworld\n", m_root.ReadFile("/var/log/new"));

  vek::CFileCom file("/var/log/new");
  EXPECT_EQ(-1, file.size());
  EXPECT_EQ(-1, file.pos());
  EXPECT_FALSE(file.seek(0, vek::CFileCom::FileComSeekBegin));
  char szBuffer[16];
  EXPECT_EQ(-1, file.read(szBuffer, sizeof(szBuffer)));
  ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
  EXPECT_EQ(12, file.size());
  EXPECT_TRUE(file.seek(6, vek::CFileCom::FileComSeekBegin));
  EXPECT_EQ(3, file.read(szBuffer, 3));
  EXPECT_EQ("wor", std::string(szBuffer, 3));
  EXPECT_TRUE(file.seek(-2, vek::CFileCom::FileComSeekCurrent));
  EXPECT_EQ(7, file.pos());
  EXPECT_FALSE(file.seek(-100, vek::CFileCom::FileComSeekCurrent));
  EXPECT_EQ(7, file.pos());
  EXPECT_TRUE(file.seek(0, vek::CFileCom::FileComSeekEnd));
  EXPECT_EQ(0, file.read(szBuffer, sizeof(szBuffer)));
  file.close();
  EXPECT_FALSE(file.isOpen());

  vek::CFileCom rewrite("/var/log/new");
  ASSERT_TRUE(rewrite.open(vek::CFileCom::FileComOpenWrite));
  EXPECT_TRUE(rewrite.write("x", 1));
  rewrite.close();
  EXPECT_EQ("x", m_root.ReadFile("/var/log/new"));
}

struct stPathCase {
  const char* pszPath;
  const char* pszParent;
};

TEST(FileInfoTest, ParentDirOfPaths) {
  const stPathCase cases[] = {
      {"/var/log/secure", "/var/log"}, {"/secure", "/"}, {"secure", "."},
      {"log/secure", "log"},           {"", "."},
  };
  for (const stPathCase& c : cases) {
    SCOPED_TRACE(c.pszPath);
    EXPECT_EQ(c.pszParent, vek::CFileInfo(c.pszPath).GetParentDir());
  }
}

TEST(DirComTest, JoinsWithOneSlash) {
  EXPECT_EQ("/var/log/secure", vek::CDirCom("/var/log").absoluteFilePath("secure"));
  EXPECT_EQ("/var/log/auth.log", vek::CDirCom("/var/log/").absoluteFilePath("auth.log"));
  EXPECT_EQ("/secure", vek::CDirCom("/").absoluteFilePath("secure"));
}

// A file keeps its identity when renamed; one written in its place has
// another. Only regular files count as such.
TEST_F(FileAccessUnderRootTest, StatusTellsIdentityAndKind) {
  m_root.WriteFile("/var/log/secure", "0123456789");
  vek::stFileStatus before, renamed, replaced, dir;
  ASSERT_TRUE(vek::CFileInfo("/var/log/secure").status(before));
  EXPECT_TRUE(before.bRegular);
  EXPECT_EQ(10, before.nSize);
  std::filesystem::rename(m_root.RealPath("/var/log/secure"), m_root.RealPath("/var/log/secure.1"));
  m_root.WriteFile("/var/log/secure", "");
  ASSERT_TRUE(vek::CFileInfo("/var/log/secure.1").status(renamed));
  ASSERT_TRUE(vek::CFileInfo("/var/log/secure").status(replaced));
  EXPECT_EQ(before.nDevice, renamed.nDevice);
  EXPECT_EQ(before.nInode, renamed.nInode);
  EXPECT_NE(before.nInode, replaced.nInode);

  vek::CFileCom file("/var/log/secure.1");
  ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
  vek::stFileStatus open;
  ASSERT_TRUE(file.status(open));
  EXPECT_EQ(renamed.nInode, open.nInode);

  ASSERT_TRUE(vek::CFileInfo("/var/log").status(dir));
  EXPECT_FALSE(dir.bRegular);
  vek::stFileStatus untouched;
  untouched.nSize = 7;
  EXPECT_FALSE(vek::CFileInfo("/var/log/missing").status(untouched));
  EXPECT_EQ(7, untouched.nSize);
}

// Patterns and listings see the root's files, in byte order, with the
// module's own paths; the root's own name is no pattern, whatever it holds.
TEST_F(FileAccessUnderRootTest, GlobAndListingStayUnderTheRoot) {
  const std::string strOdd = m_root.Dir() + "/odd[1]*?\\dir";
  std::filesystem::create_directories(strOdd + "/etc/rsyslog.d");
  vek::CFileSystemRoot::Set(strOdd);
  for (const char* pszName : {"b.conf", "a.conf", "C.conf", ".hidden.conf", "x.txt"}) {
    std::string strPath = strOdd + "/etc/rsyslog.d/" + pszName;
    FILE* pFile = fopen(strPath.c_str(), "w");
    ASSERT_NE(nullptr, pFile);
    fclose(pFile);
  }
  std::vector<std::string> vecPaths;
  EXPECT_TRUE(vek::CDirCom::Glob("/etc/rsyslog.d/*.conf", vecPaths, 100));
  EXPECT_EQ((std::vector<std::string>{"/etc/rsyslog.d/C.conf", "/etc/rsyslog.d/a.conf",
                                      "/etc/rsyslog.d/b.conf"}),
            vecPaths);
  EXPECT_TRUE(vek::CDirCom::Glob("/etc/rsyslog.d/a.conf", vecPaths, 100));
  EXPECT_EQ(std::vector<std::string>{"/etc/rsyslog.d/a.conf"}, vecPaths);
  EXPECT_FALSE(vek::CDirCom::Glob("/etc/rsyslog.d/*.none", vecPaths, 100));
  EXPECT_TRUE(vecPaths.empty());
  EXPECT_FALSE(vek::CDirCom::Glob("relative/*.conf", vecPaths, 100));

  std::vector<std::string> vecNames;
  EXPECT_TRUE(vek::CDirCom("/etc/rsyslog.d").entryList(vecNames, 100));
  EXPECT_EQ((std::vector<std::string>{".hidden.conf", "C.conf", "a.conf", "b.conf", "x.txt"}),
            vecNames);
  EXPECT_TRUE(vek::CDirCom("/etc/rsyslog.d").entryList(vecNames, 2));
  EXPECT_EQ(2u, vecNames.size());
  EXPECT_FALSE(vek::CDirCom("/etc/missing").entryList(vecNames, 100));
  vek::CFileSystemRoot::Set(m_root.Dir());
}

}  // namespace
