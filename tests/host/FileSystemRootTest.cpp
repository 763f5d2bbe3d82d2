/*
 * Checks that absolute paths given to the file classes are looked up under a configurable root
 * directory, and that links, ".." steps, patterns and writes do not lead out of it. The root, the
 * host directory and the choice between two ways of resolving are static settings of
 * CFileSystemRoot, shared by the whole test process, so a test that changes one has it put back by
 * its end. The mapping tests compare strings alone. The fixture tests build real files in a
 * temporary root, ask for them by paths as seen from inside it, and use RealPath or
 * std::filesystem where they must look past the mapping.
 */
#include "vek/FileSystemRoot.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

// One Set(pszRoot) call: pszGet is the root reported afterwards, pszResolved what Resolve then
// makes of pszPath.
struct stRootCase {
  const char* pszRoot;
  const char* pszGet;
  const char* pszPath;
  const char* pszResolved;
};

TEST(FileSystemRootTest, SetNormalisesAndResolveMapsAbsolutePaths) {
  // An empty root means the real one and reads back as "/". Trailing slashes are dropped before
  // joining, so "/tmp/root//" and "/etc/rsyslog.conf" give "/tmp/root/etc/rsyslog.conf" with
  // single slashes. Relative and empty paths come back unchanged whatever the root is.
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
  // The root is static and outlives the test, so the real one is put back for whatever runs next.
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
  // The match is on whole path components: "/opt/cracked/conf" begins with the letters of
  // "/opt/crack", but the next character is not a slash, so it goes under the root. A trailing
  // slash on the host directory makes no difference. An empty host directory exempts nothing,
  // although an empty string is a prefix of any path.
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
  // A host directory left set would exempt its paths from the root in later tests, so both
  // settings are cleared.
  vek::CFileSystemRoot::SetHostDir("");
  vek::CFileSystemRoot::Set("/");
}

class FileAccessUnderRootTest : public ::testing::Test {
 protected:
  // The tests use absolute paths without first calling Set, so they depend on this member having
  // put its directory in force as the root.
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
  // strContent still holds "Port 2222\n" from the read above, so the empty result shows that a
  // failed read clears the caller's string.
  EXPECT_FALSE(vek::CFileUtil::ReadFullFile("/proc/self/status", strContent, 1024));
  EXPECT_EQ("", strContent);
}

TEST_F(FileAccessUnderRootTest, ReadFullFileRefusesFilesOverTheLimit) {
  m_root.WriteFile("/var/log/ten", "0123456789");
  // The old text shows two things: a successful read replaces the content instead of appending to
  // it, and a refused one leaves neither the old text nor a part of the file.
  std::string strContent = "stale";
  // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
  EXPECT_TRUE(vek::CFileUtil::ReadFullFile("/var/log/ten", strContent, 10));
  EXPECT_EQ("0123456789", strContent);
  strContent = "stale";
  EXPECT_FALSE(vek::CFileUtil::ReadFullFile("/var/log/ten", strContent, 9));
  EXPECT_EQ("", strContent);
  m_root.WriteFile("/var/log/empty", "");
  // An empty file is a success even with a limit of 0, so callers must tell "empty" from "failed"
  // by the return value, not by the string. A directory fails however large the limit.
  EXPECT_TRUE(vek::CFileUtil::ReadFullFile("/var/log/empty", strContent, 0));
  EXPECT_FALSE(vek::CFileUtil::ReadFullFile("/var/log", strContent, 1024));
}

TEST_F(FileAccessUnderRootTest, ProbeFileSizeReportsStatusAndEnd) {
  m_root.WriteFile("/var/log/secure", std::string(1000, 'x'));
  long nStatSize = -1, nEndOffset = -1;
  ASSERT_TRUE(vek::CFileUtil::ProbeFileSize("/var/log/secure", nStatSize, nEndOffset));
  EXPECT_EQ(1000, nStatSize);
  EXPECT_EQ(1000, nEndOffset);
  // On failure both outputs keep what the caller put there, unlike ReadFullFile, which clears its
  // output. The 7 differs from the -1 and 1000 used above, so an overwrite would show.
  nStatSize = nEndOffset = 7;
  EXPECT_FALSE(vek::CFileUtil::ProbeFileSize("/var/log/missing", nStatSize, nEndOffset));
  EXPECT_EQ(7, nStatSize);
  EXPECT_EQ(7, nEndOffset);
}

TEST_F(FileAccessUnderRootTest, FileComReadsWritesAndSeeks) {
  m_root.MakeDir("/var/log");
  {
    // The object goes out of scope without close(), and the content check further down relies on
    // its bytes having reached the file by then.
    vek::CFileCom file("/var/log/new");
    ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenWrite));
    // The refused second open must leave the first one working, which the write that follows
    // proves.
    EXPECT_FALSE(file.open(vek::CFileCom::FileComOpenRead));  // already open
    EXPECT_TRUE(file.write("hello\n", 6));
  }
  {
    vek::CFileCom file("/var/log/new");
    // Append keeps the six bytes already there; opening for write would have emptied the file
    // first, as the last part of this test shows.
    ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenAppend));
    EXPECT_TRUE(file.write("world\n", 6));
  }
  EXPECT_EQ("hello\nworld\n", m_root.ReadFile("/var/log/new"));

  vek::CFileCom file("/var/log/new");
  // Before open, size, position and read answer -1 and seek answers false. That keeps a closed
  // file apart from the end of an open one, where read gives 0.
  EXPECT_EQ(-1, file.size());
  EXPECT_EQ(-1, file.pos());
  EXPECT_FALSE(file.seek(0, vek::CFileCom::FileComSeekBegin));
  char szBuffer[16];
  EXPECT_EQ(-1, file.read(szBuffer, sizeof(szBuffer)));
  ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
  EXPECT_EQ(12, file.size());
  EXPECT_TRUE(file.seek(6, vek::CFileCom::FileComSeekBegin));
  // Reading 3 bytes from position 6 leaves the position at 9, so the seek by -2 lands on 7.
  EXPECT_EQ(3, file.read(szBuffer, 3));
  EXPECT_EQ("wor", std::string(szBuffer, 3));
  EXPECT_TRUE(file.seek(-2, vek::CFileCom::FileComSeekCurrent));
  EXPECT_EQ(7, file.pos());
  // 7 - 100 would lie before the start of the file; the seek fails and the position stays at 7.
  EXPECT_FALSE(file.seek(-100, vek::CFileCom::FileComSeekCurrent));
  EXPECT_EQ(7, file.pos());
  EXPECT_TRUE(file.seek(0, vek::CFileCom::FileComSeekEnd));
  EXPECT_EQ(0, file.read(szBuffer, sizeof(szBuffer)));
  file.close();
  EXPECT_FALSE(file.isOpen());

  vek::CFileCom rewrite("/var/log/new");
  // Opening for write truncates: the twelve old bytes are gone and the single new one is the whole
  // file.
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
  // The parent comes from the text of the path, and the test creates none of these files. A name
  // directly under "/" has the parent "/", not an empty string, and a name without a slash, or an
  // empty one, has ".".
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
  // The slash is added when the directory does not already end in one, so "/" and "secure" give
  // "/secure" and not "//secure".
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
  // std::filesystem knows nothing of the root, so both names must be turned into real paths first.
  std::filesystem::rename(m_root.RealPath("/var/log/secure"), m_root.RealPath("/var/log/secure.1"));
  // The first file still exists under its new name, so the file system cannot hand its inode
  // number to this one. Deleting it instead of renaming it could let the number be reused and make
  // the inequality below unreliable.
  m_root.WriteFile("/var/log/secure", "");
  ASSERT_TRUE(vek::CFileInfo("/var/log/secure.1").status(renamed));
  ASSERT_TRUE(vek::CFileInfo("/var/log/secure").status(replaced));
  EXPECT_EQ(before.nDevice, renamed.nDevice);
  EXPECT_EQ(before.nInode, renamed.nInode);
  EXPECT_NE(before.nInode, replaced.nInode);

  vek::CFileCom file("/var/log/secure.1");
  ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenRead));
  vek::stFileStatus open;
  // An open file reports the same identity as its path does, which lets a caller notice that the
  // path has since come to name another file.
  ASSERT_TRUE(file.status(open));
  EXPECT_EQ(renamed.nInode, open.nInode);

  ASSERT_TRUE(vek::CFileInfo("/var/log").status(dir));
  EXPECT_FALSE(dir.bRegular);
  vek::stFileStatus untouched;
  // A failed status call leaves the caller's structure as it was.
  untouched.nSize = 7;
  EXPECT_FALSE(vek::CFileInfo("/var/log/missing").status(untouched));
  EXPECT_EQ(7, untouched.nSize);
}

// Patterns and listings see the root's files, in byte order, with the
// module's own paths; the root's own name is no pattern, whatever it holds.
TEST_F(FileAccessUnderRootTest, GlobAndListingStayUnderTheRoot) {
  // The directory name is full of pattern characters. Taken as part of the pattern, "[1]" would
  // match a plain "1" and not the brackets themselves, so Glob would find nothing here unless it
  // treats the root literally.
  const std::string strOdd = m_root.Dir() + "/odd[1]*?\\dir";
  std::filesystem::create_directories(strOdd + "/etc/rsyslog.d");
  vek::CFileSystemRoot::Set(strOdd);
  // In byte order upper case sorts before lower case, so "C.conf" comes before "a.conf". The name
  // with a leading dot is skipped by "*.conf" but appears in the directory listing.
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
  // A pattern without wildcards yields the path itself if the file exists. The vector still holds
  // three paths from the call before, so the single result shows that Glob starts it afresh.
  EXPECT_TRUE(vek::CDirCom::Glob("/etc/rsyslog.d/a.conf", vecPaths, 100));
  EXPECT_EQ(std::vector<std::string>{"/etc/rsyslog.d/a.conf"}, vecPaths);
  EXPECT_FALSE(vek::CDirCom::Glob("/etc/rsyslog.d/*.none", vecPaths, 100));
  EXPECT_TRUE(vecPaths.empty());
  EXPECT_FALSE(vek::CDirCom::Glob("relative/*.conf", vecPaths, 100));

  std::vector<std::string> vecNames;
  EXPECT_TRUE(vek::CDirCom("/etc/rsyslog.d").entryList(vecNames, 100));
  EXPECT_EQ((std::vector<std::string>{".hidden.conf", "C.conf", "a.conf", "b.conf", "x.txt"}),
            vecNames);
  // A limit below the number of entries cuts the list and still counts as success, so a true
  // result does not mean that the listing is complete.
  EXPECT_TRUE(vek::CDirCom("/etc/rsyslog.d").entryList(vecNames, 2));
  EXPECT_EQ(2u, vecNames.size());
  EXPECT_FALSE(vek::CDirCom("/etc/missing").entryList(vecNames, 100));
  // The root was moved to a subdirectory of the fixture's own, so the fixture's directory is put
  // back in force.
  vek::CFileSystemRoot::Set(m_root.Dir());
}

// A root with links in it, and a directory outside it that holds what the
// links name: nothing outside may be reached, by either way of resolving.
class FileSystemRootLinkTest : public ::testing::Test {
 protected:
  // The outside directory lies beside the root, since its name is the root's with a suffix.
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer with its
  // own NUL at the end.
  FileSystemRootLinkTest() {
    std::string strTemplate = m_root.Dir() + "-outside-XXXXXX";
    std::vector<char> vecTemplate(strTemplate.begin(), strTemplate.end());
    vecTemplate.push_back('\0');
    if (mkdtemp(vecTemplate.data()) != nullptr) m_strOutside = vecTemplate.data();
    WriteOutside("/secret", "outside\n");
    WriteOutside("/etc/target", "outside target\n");
  }
  // This body runs before the members are destroyed, so the walk is switched off while m_root
  // still exists. The tests that loop over Walks() end with it on. Passing an error code makes
  // remove_all report a failed cleanup instead of throwing out of a destructor.
  ~FileSystemRootLinkTest() override {
    vek::CFileSystemRoot::SetResolveByWalk(false);
    std::error_code error;
    if (!m_strOutside.empty()) std::filesystem::remove_all(m_strOutside, error);
  }

  void WriteOutside(const std::string& strPath, const std::string& strContent) const {
    std::filesystem::create_directories(
        std::filesystem::path(m_strOutside + strPath).parent_path());
    FILE* pFile = fopen((m_strOutside + strPath).c_str(), "w");
    ASSERT_NE(nullptr, pFile);
    fputs(strContent.c_str(), pFile);
    fclose(pFile);
  }

  // A fresh /var/log, with the links given ("@" in a target stands for the
  // outside directory's real path), and the files every case may reach.
  void MakeTree(const std::vector<std::pair<std::string, std::string>>& vecLinks) const {
    // The loops call this repeatedly on one root, so links and created files of the previous case
    // must go first.
    m_root.Remove("/var");
    m_root.MakeDir("/var/log");
    m_root.WriteFile("/etc/target", "inside\n");
    m_root.WriteFile("/srv/logs/secure", "in srv\n");
    for (const auto& link : vecLinks) {
      std::string strTarget = link.second;
      size_t nAt = strTarget.find('@');
      if (nAt != std::string::npos) strTarget.replace(nAt, 1, m_strOutside);
      // Creating a link fails if its name is taken. This remove deletes a directory only when it
      // is empty, so a link can replace "/var/log" because that was made anew above and nothing
      // has been put in it.
      std::filesystem::remove(m_root.RealPath(link.first));
      std::filesystem::create_symlink(strTarget, m_root.RealPath(link.first));
    }
  }

  // Both ways of resolving inside the root: the system's, and the walk.
  std::vector<bool> Walks() const { return std::vector<bool>{false, true}; }

  CTempRoot m_root;
  std::string m_strOutside;
};

struct stLinkCase {
  const char* pszWhat;
  std::vector<std::pair<std::string, std::string>> vecLinks;
  const char* pszPath;     // what the file classes are asked for
  const char* pszContent;  // what they read there; null: nothing
};

// A chain of links /var/log/lN -> lN+1 ... ending at /etc/target.
std::vector<std::pair<std::string, std::string>> Chain(int nLinks) {
  // Chain(3) gives l1 -> "l2", l2 -> "l3", l3 -> "/etc/target": the steps between are relative and
  // the last is absolute, so both kinds of target count towards the link limit.
  std::vector<std::pair<std::string, std::string>> vecLinks;
  for (int i = 1; i <= nLinks; ++i) {
    vecLinks.push_back({"/var/log/l" + std::to_string(i),
                        i == nLinks ? "/etc/target" : "l" + std::to_string(i + 1)});
  }
  return vecLinks;
}

TEST_F(FileSystemRootLinkTest, LinksResolveInsideTheRoot) {
  // Enough steps up to leave the root if ".." were followed on the real system. Inside the root,
  // ".." at the top stays at the top, so strUp + "/etc/target" ends at the root's own
  // "/etc/target".
  const std::string strUp = "../../../../../../../../../../../../../../../..";
  // Targets with "@" name a file that really exists outside, so a leak would show as readable
  // content; inside the root the same path leads nowhere. For the link in the middle, "../.." from
  // "/var/log" is the root itself, and the remaining "etc/target" is found there. The chains of 40
  // and 41 sit on either side of the number of links Linux follows in one lookup, and the walk has
  // to stop at the same count.
  const stLinkCase cases[] = {
      {"absolute link", {{"/var/log/secure", "/etc/target"}}, "/var/log/secure", "inside\n"},
      {"absolute link to a real path outside",
       {{"/var/log/secure", "@/secret"}},
       "/var/log/secure",
       nullptr},
      {"relative link up past the root",
       {{"/var/log/secure", strUp + "/etc/target"}},
       "/var/log/secure",
       "inside\n"},
      {"relative link up past the root to the outside",
       {{"/var/log/secure", strUp + "@/secret"}},
       "/var/log/secure",
       nullptr},
      {"\"..\" past the root in the path itself", {}, "/../../../etc/target", "inside\n"},
      {"link in the middle of a path",
       {{"/var/log/etc", "../.."}},
       "/var/log/etc/etc/target",
       "inside\n"},
      {"loop", {{"/var/log/a", "b"}, {"/var/log/b", "a"}}, "/var/log/a", nullptr},
      {"link to itself", {{"/var/log/a", "/var/log/a"}}, "/var/log/a", nullptr},
      {"chain of 40 links", Chain(40), "/var/log/l1", "inside\n"},
      {"chain of 41 links", Chain(41), "/var/log/l1", nullptr},
      {"directory link", {{"/var/log", "/srv/logs"}}, "/var/log/secure", "in srv\n"},
      {"directory link to the outside", {{"/var/log", "@"}}, "/var/log/secret", nullptr},
      {"relative directory link to the outside",
       {{"/var/log", strUp + "@"}},
       "/var/log/secret",
       nullptr},
      {"missing target", {{"/var/log/secure", "/var/log/gone"}}, "/var/log/secure", nullptr},
  };
  for (bool bWalk : Walks()) {
    vek::CFileSystemRoot::SetResolveByWalk(bWalk);
    for (const stLinkCase& c : cases) {
      SCOPED_TRACE(std::string(c.pszWhat) + (bWalk ? ", walked" : ", by the system"));
      MakeTree(c.vecLinks);
      std::string strContent = "stale";
      // The classes must agree: a path that reads as absent must also be absent for exists,
      // IsFile, status and open.
      const bool bThere = c.pszContent != nullptr;
      EXPECT_EQ(bThere, vek::CFileUtil::ReadFullFile(c.pszPath, strContent, 1024));
      EXPECT_EQ(bThere ? c.pszContent : "", strContent);
      EXPECT_EQ(bThere, vek::CFileInfo::exists(c.pszPath));
      EXPECT_EQ(bThere, vek::CFileUtil::IsFile(c.pszPath));
      vek::stFileStatus status;
      EXPECT_EQ(bThere, vek::CFileInfo(c.pszPath).status(status));
      if (bThere) {
        // The size is that of the file at the end of the links: a link to "/etc/target" is itself
        // 11 bytes long, while "inside\n" is 7.
        EXPECT_EQ(static_cast<long>(strlen(c.pszContent)), status.nSize);
      }
      vek::CFileCom file(c.pszPath);
      EXPECT_EQ(bThere, file.open(vek::CFileCom::FileComOpenRead));
    }
  }
}

// Listing, patterns and writing go the same way: a directory behind a link
// is listed inside the root, and a file written through a link that points
// nowhere yet is created inside the root, never outside.
TEST_F(FileSystemRootLinkTest, ListingsPatternsAndWritesStayInsideTheRoot) {
  for (bool bWalk : Walks()) {
    SCOPED_TRACE(bWalk ? "walked" : "by the system");
    vek::CFileSystemRoot::SetResolveByWalk(bWalk);
    MakeTree({{"/var/log", "/srv/logs"}});
    std::vector<std::string> vecNames;
    EXPECT_TRUE(vek::CDirCom("/var/log").entryList(vecNames, 100));
    EXPECT_EQ(std::vector<std::string>{"secure"}, vecNames);
    std::vector<std::string> vecPaths;
    EXPECT_TRUE(vek::CDirCom::Glob("/var/log/*", vecPaths, 100));
    // The result keeps the directory as it was asked for, "/var/log", and does not show the
    // "/srv/logs" behind the link.
    EXPECT_EQ(std::vector<std::string>{"/var/log/secure"}, vecPaths);
    EXPECT_TRUE(vek::CFileUtil::IsDir("/var/log"));

    MakeTree({{"/var/log", "@"}});
    EXPECT_FALSE(vek::CDirCom("/var/log").entryList(vecNames, 100));
    EXPECT_FALSE(vek::CDirCom::Glob("/var/log/*", vecPaths, 100));
    EXPECT_FALSE(vek::CFileUtil::IsDir("/var/log"));

    // Both links dangle. The first target's directory exists in the root, so opening for write
    // creates the file there. The second would need the outside directory's whole path inside the
    // root, so there is no place to create it and the open fails.
    MakeTree({{"/var/log/new", "/var/log/created"}, {"/var/log/out", "@/created"}});
    {
      vek::CFileCom file("/var/log/new");
      ASSERT_TRUE(file.open(vek::CFileCom::FileComOpenWrite));
      EXPECT_TRUE(file.write("written\n", 8));
    }
    EXPECT_EQ("written\n", m_root.ReadFile("/var/log/created"));
    vek::CFileCom out("/var/log/out");
    EXPECT_FALSE(out.open(vek::CFileCom::FileComOpenAppend));
    // Checked with std::filesystem on the real path, so the root mapping cannot hide a file
    // created outside.
    EXPECT_FALSE(std::filesystem::exists(m_strOutside + "/created"));
  }
}

// With the real root, paths go to the system as they are, links and all.
TEST_F(FileSystemRootLinkTest, RealRootFollowsLinksAsTheSystemDoes) {
  MakeTree({{"/var/log/secure", "@/secret"}});
  const std::string strLink = m_root.RealPath("/var/log/secure");
  vek::CFileSystemRoot::Set("/");
  std::string strContent;
  // The same kind of link is refused under a private root in the cases above; here its absolute
  // target is followed on the real system.
  EXPECT_TRUE(vek::CFileUtil::ReadFullFile(strLink, strContent, 1024));
  EXPECT_EQ("outside\n", strContent);
  vek::CFileSystemRoot::Set(m_root.Dir());
}

}  // namespace
