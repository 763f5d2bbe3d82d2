#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/TarvoControl.h"
#include "ModuleBase.h"
#include "ModuleLoader.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC
const char kFailedLine[] =
    "Mar  5 10:01:02 host sshd[4242]: Failed password for root from 192.0.2.7 port 50022 ssh2\n";
const char kCrackBody[] =
    R"({"warn_type":"SSHCRACK","warn_count":1,"warn_ip":"192.0.2.7","warn_user":"root",)"
    R"("warn_port":"22","warn_level":1,"warn_pid":"N/A","event_time":"Mar  5 10:01:02"})";
const char kFailedRecordBody[] =
    R"({"type":"SSH","login_type":"1","count":1,"ip":"192.0.2.7","user":"root","port":"22",)"
    R"("sport":"N/A","src_port":"N/A","port_list":"22","success":"0","invalid_user":"0",)"
    R"("pid":"4242","event_time":"Mar  5 10:01:02","fingerprint":"N/A"})";

// The symbols that `nm` lists for the library with the given flags.
std::set<std::string> Symbols(const std::string& strFlags) {
  std::set<std::string> setSymbols;
  std::string strCommand =
      "nm -D " + strFlags + " --format=posix '" CRACK_MODULE_PATH "' 2>/dev/null";
  FILE* pPipe = popen(strCommand.c_str(), "r");
  if (pPipe == nullptr) return setSymbols;
  char szLine[4096];
  while (fgets(szLine, sizeof(szLine), pPipe) != nullptr) {
    std::string strLine(szLine);
    setSymbols.insert(strLine.substr(0, strLine.find(' ')));
  }
  pclose(pPipe);
  return setSymbols;
}

class ModuleLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root.WriteFile("/var/log/secure", "");
    CSingleton<CTarvoControl>::GetInstance()->ClearSwitches();
    std::string strError;
    ASSERT_TRUE(m_loader.Load(CRACK_MODULE_PATH, strError)) << strError;
  }

  void TearDown() override { m_loader.Release(); }

  // Stores the switch and delivers a configuration change, as the agent does.
  void Deliver(const std::string& strKey, const std::string& strValue) {
    CSingleton<CTarvoControl>::GetInstance()->SetSwitch(strKey, strValue);
    CSingleton<CConfMsgHandlerMgr>::GetInstance()->NotifyConfChanged();
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CManualClockScope m_clock{kStart};
  CModuleLoader m_loader;
};

TEST_F(ModuleLoadTest, ExportsOnlyTheTwoEntryPoints) {
  std::set<std::string> setDefined = Symbols("--defined-only");
  if (setDefined.empty()) GTEST_SKIP() << "nm is not available";
  EXPECT_EQ((std::set<std::string>{"GetModuleBase", "RemoveModule"}), setDefined);
  // The host's singletons are referenced, never defined, by the module.
  std::set<std::string> setUndefined = Symbols("--undefined-only");
  for (const char* pszInstance : {"_ZN10CSingletonI13CTarvoControlE11m_pInstanceE",
                                  "_ZN10CSingletonI18CConfMsgHandlerMgrE11m_pInstanceE",
                                  "_ZN10CSingletonIN3vek13CGetTickClockEE11m_pInstanceE"}) {
    EXPECT_EQ(1u, setUndefined.count(pszInstance)) << pszInstance;
  }
}

TEST_F(ModuleLoadTest, SharesTheHostSingletons) {
  IModuleBase* pModule = m_loader.GetModule();
  ASSERT_NE(nullptr, pModule);
  CConfMsgHandlerMgr* pRegistry = CSingleton<CConfMsgHandlerMgr>::GetInstance();
  size_t nHandlersBefore = pRegistry->GetHandlerCount();
  ASSERT_TRUE(pModule->StartWork());
  // The engine registered with the registry the host created...
  EXPECT_EQ(nHandlersBefore + 1, pRegistry->GetHandlerCount());
  // ...reads the switch store the host created...
  Deliver("logon", "1");
  EXPECT_EQ(1u, m_capture.CountLogs("crack user conf:1"));
  // ...and times its reports by the host's tick clock: a merged record
  // leaves only once the report period has passed on the manual clock.
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_clock.Advance(59000);
  EXPECT_TRUE(m_capture.Bodies("T_MSG_LOGIN_INFO").empty());
  m_clock.Advance(3000);
  EXPECT_EQ(1u, m_capture.Bodies("T_MSG_LOGIN_INFO").size());
  EXPECT_TRUE(pModule->StopWork());
  EXPECT_EQ(nHandlersBefore, pRegistry->GetHandlerCount());
}

TEST_F(ModuleLoadTest, OneFailedPasswordLineBecomesAWarningAndARecord) {
  IModuleBase* pModule = m_loader.GetModule();
  ASSERT_TRUE(pModule->StartWork());
  Deliver("logon", "1");
  m_clock.Advance(100);
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_clock.Advance(100);  // the tick that reads the line
  EXPECT_EQ(std::vector<std::string>{kCrackBody}, m_capture.Bodies("T_MSG_WARN"));
  EXPECT_TRUE(m_capture.Bodies("T_MSG_LOGIN_INFO").empty());

  // The report thread started with the engine; its first report comes at
  // its first wake-up more than 60 s after its start, 61 s in.
  m_clock.Advance(60000);
  EXPECT_TRUE(m_capture.Bodies("T_MSG_LOGIN_INFO").empty());
  m_clock.Advance(800);
  EXPECT_EQ(std::vector<std::string>{kFailedRecordBody}, m_capture.Bodies("T_MSG_LOGIN_INFO"));
  pModule->StopWork();
  EXPECT_EQ(1u, m_capture.Bodies("T_MSG_LOGIN_INFO").size());
}

TEST_F(ModuleLoadTest, StopSendsWhatWasMergedOnceAndNothingAfter) {
  IModuleBase* pModule = m_loader.GetModule();
  ASSERT_TRUE(pModule->StartWork());
  Deliver("logon", "1");
  m_clock.Advance(100);
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_clock.Advance(100);
  ASSERT_TRUE(m_capture.Bodies("T_MSG_LOGIN_INFO").empty());

  EXPECT_TRUE(pModule->StopWork());
  EXPECT_EQ(std::vector<std::string>{kFailedRecordBody}, m_capture.Bodies("T_MSG_LOGIN_INFO"));
  size_t nMessages = m_capture.Messages().size();
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_clock.Advance(120000);
  EXPECT_EQ(nMessages, m_capture.Messages().size());
}

TEST_F(ModuleLoadTest, GetModuleBaseGivesOneObjectUntilRemoved) {
  using GetModuleBaseFn = IModuleBase* (*)();
  void* pLibrary = dlopen(CRACK_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, pLibrary);
  auto pGetModuleBase = reinterpret_cast<GetModuleBaseFn>(dlsym(pLibrary, "GetModuleBase"));
  EXPECT_EQ(m_loader.GetModule(), pGetModuleBase());
  EXPECT_EQ(pGetModuleBase(), pGetModuleBase());
  EXPECT_FALSE(m_loader.GetModule()->StopWork());  // never started
  EXPECT_TRUE(m_loader.GetModule()->IsWork());
  dlclose(pLibrary);
}

}  // namespace
