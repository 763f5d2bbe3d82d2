/*
 * Checks that a CHostHarness replaces process-wide parts of the agent's surroundings, such as the
 * file root, clock, process list and message sinks, and gives them back when it is destroyed. The
 * tests record or set up the outer state, let a harness live in an inner block, and compare after
 * the block, because its destructor does the undoing.
 */
#include "vek/HostHarness.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/MsgTransmit.h"
#include "agent/MtIntf.h"
#include "agent/TarvoControl.h"
#include "vek/ClockControl.h"
#include "vek/FileSystemRoot.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/ProcessUtil.h"
#include "vek/ToolUtil.h"

namespace {

bool HostSingletonsExist() {
  return CSingleton<CTarvoControl>::GetInstance() != nullptr &&
         CSingleton<CConfMsgHandlerMgr>::GetInstance() != nullptr &&
         CSingleton<vek::CGetTickClock>::GetInstance() != nullptr;
}

// Every part the harness set is in force while it lives and undone by its
// end, and what it did not set (the singletons the test binary holds, a
// given root's directory) is left alone.
TEST(HostHarnessTest, UndoesEveryPartItSetAndNothingElse) {
  // Taken before the harness exists, since the level and the directory are shared by the process
  // and may not be at their defaults.
  const int nLevelBefore = vek::CLogMessage::GetInstance()->GetMaxLevel();
  const std::string strAppDirBefore = vek::CToolUtil::GetApplicationDirPath();
  std::string strDir;
  std::vector<std::string> vecSeen;
  {
    vek::CHostHarness harness;
    std::string strError;
    ASSERT_TRUE(harness.MakePrivateRoot("crackharness", strError)) << strError;
    strDir = harness.RootDir();
    EXPECT_EQ(strDir, vek::CFileSystemRoot::Get());
    ASSERT_TRUE(harness.WriteFile("/var/log/auth.log", "one\n"));
    ASSERT_TRUE(harness.AppendFile("/var/log/auth.log", "two\n"));
    std::string strContent;
    ASSERT_TRUE(harness.ReadFile("/var/log/auth.log", strContent));
    EXPECT_EQ("one\ntwo\n", strContent);
    EXPECT_EQ(strDir + "/var/log/auth.log", harness.RealPath("/var/log/auth.log"));

    harness.CreateSingletons();
    harness.SetApplicationDir("/opt/agent");
    harness.SetProcessList(vek::CHostHarness::SyslogHostProcesses());
    // The sinks hold vecSeen by reference. It is declared outside the block, so it outlives the
    // harness and can be read afterwards.
    harness.SetMessageSink([&vecSeen](const std::string& strType, const std::string&) {
      vecSeen.push_back("message " + strType);
    });
    harness.SetNoticeSink([&vecSeen](const std::string& strName, unsigned long, bool, bool) {
      vecSeen.push_back("notice " + strName);
    });
    // The level goes with the sink: the debug line written below has to pass it to be seen.
    harness.SetLogSink([&vecSeen](int, const std::string&, int,
                                  const std::string& strText) { vecSeen.push_back(strText); },
                       vek::VEK_LOG_DEBUG);
    harness.UseManualClock(1741168862);

    // With a sink set, sending reports 0; the same call after the block gives -1.
    EXPECT_EQ(0, GetMsgTransmitInstance()->SendMessage("T_MSG_WARN", "{}", "", 0, 0));
    CMtIntf::AddExceptonInfo("sys_login_config_error", 1, false, true);
    vek::CLogMessage::GetInstance()->WriteLogMessage("debug line", vek::VEK_LOG_DEBUG);
    EXPECT_EQ("/opt/agent", vek::CToolUtil::GetApplicationDirPath());
    EXPECT_EQ(vek::CHostHarness::SyslogHostProcesses(),
              vek::GetProcessUtil()->GetProcessList(1, 0));
    EXPECT_TRUE(vek::CClockControl::IsManual());
  }
  // Exact equality also proves the order of the three calls and that nothing else reached the
  // sinks.
  EXPECT_EQ((std::vector<std::string>{"message T_MSG_WARN", "notice sys_login_config_error",
                                      "debug line"}),
            vecSeen);
  EXPECT_EQ(-1, GetMsgTransmitInstance()->SendMessage("T_MSG_WARN", "{}", "", 0, 0));
  EXPECT_EQ(nLevelBefore, vek::CLogMessage::GetInstance()->GetMaxLevel());
  EXPECT_EQ(strAppDirBefore, vek::CToolUtil::GetApplicationDirPath());
  // The real process list is back, since it contains this test's own process.
  EXPECT_EQ(1u, vek::GetProcessUtil()->GetProcessList(1, 0).count(getpid()));
  EXPECT_FALSE(vek::CClockControl::IsManual());
  EXPECT_EQ("/", vek::CFileSystemRoot::Get());
  EXPECT_FALSE(std::filesystem::exists(strDir));
  // The test binary's own holders of the host singletons remain.
  EXPECT_TRUE(HostSingletonsExist());
}

TEST(HostHarnessTest, GivenRootStaysAndPrivateRootGoesEvenWhenReplaced) {
  vek::CHostHarness given;
  std::string strError;
  ASSERT_TRUE(given.MakePrivateRoot("crackharness", strError)) << strError;
  const std::string strGiven = given.RootDir();
  std::string strPrivate;
  {
    vek::CHostHarness harness;
    // The prefix is the same as for the outer harness, yet the directories must differ: one is
    // expected to vanish below while the other stays.
    ASSERT_TRUE(harness.MakePrivateRoot("crackharness", strError)) << strError;
    strPrivate = harness.RootDir();
    // Switching roots does not end the harness's duty to delete the private directory it made, but
    // it takes no ownership of the one it is given.
    harness.SetRoot(strGiven);  // as crackhost replay passes its root on
    EXPECT_EQ(strGiven, vek::CFileSystemRoot::Get());
    EXPECT_TRUE(harness.WriteFile("/etc/ssh/sshd_config", "Port 2222\n"));
  }
  EXPECT_FALSE(std::filesystem::exists(strPrivate));
  // The file written through the inner harness landed in the given root and survives that harness.
  EXPECT_TRUE(std::filesystem::exists(strGiven + "/etc/ssh/sshd_config"));
}

}  // namespace
