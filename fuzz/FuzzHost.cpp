#include "fuzz/FuzzHost.h"

#include <stdlib.h>

#include <cstdio>

#include <rapidjson/document.h>

#include "CrackProtocolSender.h"

CFuzzHost* CFuzzHost::Get() {
  static CFuzzHost s_host;
  return &s_host;
}

CFuzzHost::CFuzzHost() {
  setenv("TZ", "UTC", 1);
  std::string strError;
  if (!m_harness.MakePrivateRoot("crackfuzz", strError)) {
    fprintf(stderr, "%s\n", strError.c_str());
    abort();
  }
  m_harness.MakeDir("/var/log");
  m_harness.MakeDir("/app/conf");
  // A path the module sees: the settings file is read under the root.
  m_harness.SetApplicationDir("/app");
  m_harness.CreateSingletons();
  m_harness.SetProcessList(vek::CHostHarness::SyslogHostProcesses());
  m_harness.SetFileWriters(vek::CHostHarness::SyslogHostWriters());
  m_harness.SetStateDir("");  // nothing kept from one run to the next
  m_harness.SetLogSink(
      [this](int, const std::string&, int, const std::string& strText) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_vecLogs.push_back(strText);
      },
      vek::VEK_LOG_DEBUG);
  m_harness.SetMessageSink([this](const std::string&, const std::string& strBody) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecBodies.push_back(strBody);
  });
  m_harness.SetNoticeSink([this](const std::string& strName, unsigned long, bool, bool) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecNotices.push_back(strName);
  });
  CSingleton<CCrackProtocolSender>::NewInstance();
}

CFuzzHost::~CFuzzHost() { CSingleton<CCrackProtocolSender>::RemoveInstance(); }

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
