/*
 * Checks how the process utility tells which processes run and which one writes a given file, both
 * from the real system and from fixed answers that a test puts in. The writer test forks children
 * that hold a file open in a chosen way and compares the answer with the child it started. The
 * fixed answers stay in force between calls, so the fixture switches both back to the system after
 * each test.
 */
#include "vek/ProcessUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempRoot.h"

namespace {

class ProcessUtilTest : public ::testing::Test {
 protected:
  // Being a destructor, this also runs after a failed assertion, so a fixed list cannot leak into
  // the next test.
  ~ProcessUtilTest() override {
    vek::GetProcessUtil()->UseSystemProcessList();
    vek::GetProcessUtil()->UseSystemFileWriters();
  }
};

// A child process that opens `strPath` with `nFlags`, in a mount namespace
// of its own when `bOwnNamespace`, and holds it open until it is released;
// when `bExit`, it exits at once instead and is left a zombie until Reap.
class CHoldingChild {
 public:
  // Two pipes do the handshake: the child sends one byte on nReady once the file is open, then
  // blocks on nRelease until the parent closes its end. If a pipe or the fork fails, or the child
  // exits early, Ready stays false.
  CHoldingChild(const std::string& strPath, int nFlags, bool bOwnNamespace, bool bExit) {
    int nReady[2];
    int nRelease[2];
    if (pipe(nReady) != 0 || pipe(nRelease) != 0) return;
    m_nPid = fork();
    if (m_nPid == 0) {
      close(nReady[0]);
      // If the child kept its own copy of this write end, its read loop would never see end of
      // file and Reap would wait for ever.
      close(nRelease[1]);
      // _exit skips the exit handlers and stdio buffers that the fork copied from the test
      // program. The codes 2, 3 and 4 tell the failed steps apart.
      if (bOwnNamespace && unshare(CLONE_NEWNS) != 0) _exit(2);
      int nFd = open(strPath.c_str(), nFlags);
      if (nFd < 0) _exit(3);
      if (write(nReady[1], "r", 1) != 1) _exit(4);
      if (bExit) _exit(0);
      char c;
      while (read(nRelease[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    // The parent's copy has to go before the read below, or that read would block for ever when
    // the child exits without writing its byte.
    close(nReady[1]);
    close(nRelease[0]);
    m_nRelease = nRelease[1];
    char c = 0;
    m_bReady = read(nReady[0], &c, 1) == 1;
    close(nReady[0]);
    // A child that exits has closed its files once it is a zombie.
    for (int i = 0; bExit && m_bReady && i < 500 && !IsZombie(); ++i) usleep(2000);
  }
  ~CHoldingChild() { Reap(); }

  bool Ready() const { return m_bReady; }
  pid_t Pid() const { return m_nPid; }
  // Closing the pipe is what lets a holding child exit, so it must come before waitpid. Both
  // members are then -1, which makes a second call, such as the destructor's, do nothing.
  void Reap() {
    if (m_nRelease >= 0) close(m_nRelease);
    m_nRelease = -1;
    if (m_nPid > 0) waitpid(m_nPid, nullptr, 0);
    m_nPid = -1;
  }

 private:
  // The constructor polls this up to 500 times, 2 ms apart, so it waits about a second at most.
  bool IsZombie() const {
    std::ifstream stat("/proc/" + std::to_string(m_nPid) + "/stat");
    std::string strStat;
    std::getline(stat, strStat);
    // The process name may itself contain a ')', so the last one is taken. In "42 (a b) Z 1" it is
    // at index 7 and the state letter at index 9.
    size_t nClose = strStat.rfind(')');
    return nClose != std::string::npos && nClose + 2 < strStat.size() && strStat[nClose + 2] == 'Z';
  }

  pid_t m_nPid = -1;
  int m_nRelease = -1;
  bool m_bReady = false;
};

// Who writes a login log, told from /proc: a descriptor opened for writing
// on that very file, by a live process of this mount namespace.
TEST_F(ProcessUtilTest, WriterIsALiveProcessOfThisNamespaceWithTheFileOpenForWriting) {
  CTempRoot root;
  root.WriteFile("/var/log/auth.log", "");
  root.WriteFile("/var/log/other.log", "");
  // The child opens the real path, while the search is given, and must report, the path as seen
  // under the private root.
  const std::string strReal = root.RealPath("/var/log/auth.log");
  // The first path does not exist, so the search has to go on to the second.
  const std::vector<std::string> vecPaths = {"/var/log/secure", "/var/log/auth.log"};
  const bool bRoot = geteuid() == 0;
  struct stCase {
    const char* pszName;
    std::string strOpened;
    int nFlags;
    bool bOwnNamespace;
    bool bExit;
    bool bWriter;
  } const cases[] = {
      {"read only", strReal, O_RDONLY, false, false, false},
      {"appending", strReal, O_WRONLY | O_APPEND, false, false, true},
      {"read and write", strReal, O_RDWR, false, false, true},
      {"another file", root.RealPath("/var/log/other.log"), O_WRONLY, false, false, false},
      {"defunct", strReal, O_WRONLY | O_APPEND, false, true, false},
      {"another mount namespace", strReal, O_WRONLY | O_APPEND, true, false, false},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    if (c.bOwnNamespace && !bRoot) continue;  // a namespace of its own needs root
    CHoldingChild child(c.strOpened, c.nFlags, c.bOwnNamespace, c.bExit);
    ASSERT_TRUE(child.Ready());
    vek::stFileWriter writer;
    int nUnseen = -1;
    EXPECT_EQ(c.bWriter, vek::GetProcessUtil()->FindFileWriter(vecPaths, writer, nUnseen));
    if (c.bWriter) {
      EXPECT_EQ(child.Pid(), writer.nPid);
      EXPECT_EQ("/var/log/auth.log", writer.strPath);
      EXPECT_FALSE(writer.strName.empty());
    }
  }
  // Nothing at the paths: nothing to look for.
  vek::stFileWriter writer;
  int nUnseen = 0;
  EXPECT_FALSE(vek::GetProcessUtil()->FindFileWriter({"/var/log/none"}, writer, nUnseen));
}

TEST_F(ProcessUtilTest, FixedWritersAnswerForTheirPathsOnly) {
  // Only the second path has a writer, so asking for auth.log alone finds nothing and asking for
  // both finds process 7.
  vek::GetProcessUtil()->SetFixedFileWriters({{7, "/usr/sbin/syslog-ng", "/var/log/secure"}});
  vek::stFileWriter writer;
  int nUnseen = -1;
  EXPECT_FALSE(vek::GetProcessUtil()->FindFileWriter({"/var/log/auth.log"}, writer, nUnseen));
  ASSERT_TRUE(vek::GetProcessUtil()->FindFileWriter({"/var/log/auth.log", "/var/log/secure"},
                                                    writer, nUnseen));
  EXPECT_EQ(7, writer.nPid);
  EXPECT_EQ("/usr/sbin/syslog-ng", writer.strName);
  EXPECT_EQ(0, nUnseen);
}

TEST_F(ProcessUtilTest, FixedListIsReturnedInEveryMode) {
  const std::map<long, std::string> mapFixed = {{1, "/sbin/init"}, {812, "rsyslogd"}};
  vek::GetProcessUtil()->SetFixedProcessList(mapFixed);
  EXPECT_EQ(mapFixed, vek::GetProcessUtil()->GetProcessList(1, 0));
  EXPECT_EQ(mapFixed, vek::GetProcessUtil()->GetProcessList(0, 0));
  // An empty fixed list is an answer in itself, not a return to the system's list.
  vek::GetProcessUtil()->SetFixedProcessList({});
  EXPECT_TRUE(vek::GetProcessUtil()->GetProcessList(1, 0).empty());
}

TEST_F(ProcessUtilTest, SystemListHoldsThisProcess) {
  // The fake entry goes in first, so that the switch back has something to discard.
  vek::GetProcessUtil()->SetFixedProcessList({{1, "fake"}});
  vek::GetProcessUtil()->UseSystemProcessList();
  // The real /proc is read even under a private file system root.
  CTempRoot root;
  std::map<long, std::string> mapCommands = vek::GetProcessUtil()->GetProcessList(1, 0);
  ASSERT_EQ(1u, mapCommands.count(getpid()));
  // With 1 as first argument the list holds the name the program was invoked by; with 0, below, it
  // holds the kernel's short name.
  EXPECT_EQ(program_invocation_name, mapCommands[getpid()]);
  EXPECT_GT(mapCommands.size(), 1u);

  std::map<long, std::string> mapNames = vek::GetProcessUtil()->GetProcessList(0, 0);
  ASSERT_EQ(1u, mapNames.count(getpid()));
  // Linux cuts this name to 15 characters, so it can differ from the invocation name by more than
  // the directory.
  std::ifstream comm("/proc/self/comm");
  std::string strShortName;
  std::getline(comm, strShortName);
  EXPECT_FALSE(strShortName.empty());
  EXPECT_EQ(strShortName, mapNames[getpid()]);
}

}  // namespace
