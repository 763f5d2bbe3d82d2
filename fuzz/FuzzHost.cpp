#include "fuzz/FuzzHost.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <rapidjson/document.h>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/MsgTransmit.h"
#include "agent/MtIntf.h"
#include "agent/TarvoControl.h"
#include "vek/FileSystemRoot.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/ProcessUtil.h"
#include "vek/ToolUtil.h"
#include "CrackProtocolSender.h"

namespace {

std::string s_strRootToRemove;

void RemoveRoot() {
  std::error_code ec;
  if (!s_strRootToRemove.empty()) std::filesystem::remove_all(s_strRootToRemove, ec);
}

}  // namespace

CFuzzHost* CFuzzHost::Get() {
  static CFuzzHost* const s_pHost = new CFuzzHost();
  return s_pHost;
}

CFuzzHost::CFuzzHost() {
  setenv("TZ", "UTC", 1);
  char szTemplate[] = "/tmp/crackfuzz.XXXXXX";
  if (mkdtemp(szTemplate) == nullptr) abort();
  m_strDir = szTemplate;
  s_strRootToRemove = m_strDir;
  atexit(RemoveRoot);
  std::filesystem::create_directories(m_strDir + "/var/log");
  std::filesystem::create_directories(m_strDir + "/app/conf");
  // A path the module sees: the settings file is read under the root.
  vek::CFileSystemRoot::Set(m_strDir);
  vek::CToolUtil::SetApplicationDirPath("/app");
  CSingleton<CTarvoControl>::NewInstance();
  CSingleton<CConfMsgHandlerMgr>::NewInstance();
  CSingleton<vek::CGetTickClock>::NewInstance();
  CSingleton<CCrackProtocolSender>::NewInstance();
  vek::GetProcessUtil()->SetFixedProcessList({{1, "/sbin/init"}, {310, "/usr/sbin/rsyslogd"}});
  vek::CLogMessage::GetInstance()->SetMaxLevel(vek::VEK_LOG_DEBUG);
  vek::CLogMessage::GetInstance()->SetSink(
      [this](int, const std::string&, int, const std::string& strText) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_vecLogs.push_back(strText);
      });
  GetMsgTransmitInstance()->SetSink([this](const std::string&, const std::string& strBody) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecBodies.push_back(strBody);
  });
  CMtIntf::SetSink([this](const std::string& strName, unsigned long, bool, bool) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecNotices.push_back(strName);
  });
}

std::string CFuzzHost::RealPath(const std::string& strPath) const { return m_strDir + strPath; }

void CFuzzHost::WriteFile(const std::string& strPath, const std::string& strContent) const {
  std::filesystem::path path(RealPath(strPath));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
}

void CFuzzHost::RemoveFile(const std::string& strPath) const {
  std::error_code ec;
  std::filesystem::remove(RealPath(strPath), ec);
}

size_t CFuzzHost::CheckAndClear() {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const std::string& strBody : m_vecBodies) {
    // The writer escapes every quotation mark and control byte of a field
    // and writes only well-formed UTF-8, so a body is one object that a
    // parser checking the encoding takes, with no raw line break.
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(strBody.c_str(), strBody.size());
    if (doc.HasParseError() || !doc.IsObject() || strBody.find('\n') != std::string::npos) {
      fprintf(stderr, "malformed message body: %s\n", strBody.c_str());
      abort();
    }
  }
  size_t nMessages = m_vecBodies.size();
  m_vecBodies.clear();
  m_vecNotices.clear();
  m_vecLogs.clear();
  return nMessages;
}
