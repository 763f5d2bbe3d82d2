#include "bench/BenchHost.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/MsgTransmit.h"
#include "agent/MtIntf.h"
#include "agent/TarvoControl.h"
#include "vek/FileSystemRoot.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/ProcessUtil.h"
#include "CrackProtocolSender.h"

CBenchHost::CBenchHost() {
  char szTemplate[] = "/tmp/crackbench.XXXXXX";
  if (mkdtemp(szTemplate) != nullptr) m_strDir = szTemplate;
  vek::CFileSystemRoot::Set(m_strDir);
  CSingleton<CTarvoControl>::NewInstance();
  CSingleton<CConfMsgHandlerMgr>::NewInstance();
  CSingleton<vek::CGetTickClock>::NewInstance();
  CSingleton<CCrackProtocolSender>::NewInstance();
  vek::GetProcessUtil()->SetFixedProcessList({{1, "/sbin/init"}, {310, "/usr/sbin/rsyslogd"}});
  // Level 4, as the host runs the module.
  vek::CLogMessage::GetInstance()->SetMaxLevel(vek::VEK_LOG_INFO);
  vek::CLogMessage::GetInstance()->SetSink(
      [this](int, const std::string&, int, const std::string&) { ++m_nLogLines; });
  GetMsgTransmitInstance()->SetSink(
      [this](const std::string&, const std::string&) { ++m_nMessages; });
  CMtIntf::SetSink([](const std::string&, unsigned long, bool, bool) {});
}

CBenchHost::~CBenchHost() {
  CSingleton<CCrackProtocolSender>::RemoveInstance();
  CSingleton<vek::CGetTickClock>::RemoveInstance();
  CSingleton<CConfMsgHandlerMgr>::RemoveInstance();
  CSingleton<CTarvoControl>::RemoveInstance();
  GetMsgTransmitInstance()->SetSink(nullptr);
  CMtIntf::SetSink(nullptr);
  vek::CLogMessage::GetInstance()->SetSink(nullptr);
  vek::GetProcessUtil()->UseSystemProcessList();
  vek::CFileSystemRoot::Set("/");
  std::error_code ec;
  if (!m_strDir.empty()) std::filesystem::remove_all(m_strDir, ec);
}

std::string CBenchHost::RealPath(const std::string& strPath) const { return m_strDir + strPath; }

void CBenchHost::WriteFile(const std::string& strPath, const std::string& strContent) const {
  std::filesystem::path path(RealPath(strPath));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << strContent;
}
