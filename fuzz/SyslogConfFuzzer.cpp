// The syslog daemon's configuration reader: the input becomes
// "/etc/rsyslog.conf" or, when its first byte is odd, "/etc/syslog.conf",
// and log file discovery runs over it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzHost.h"
#include "EventCheck/SysLoginLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzHost* pHost = CFuzzHost::Get();
  if (nSize == 0) return 0;
  const bool bSyslog = (pData[0] & 1) != 0;
  const std::string strContent(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
  pHost->RemoveFile("/etc/syslog.conf");
  pHost->RemoveFile("/etc/rsyslog.conf");
  pHost->WriteFile(bSyslog ? "/etc/syslog.conf" : "/etc/rsyslog.conf", strContent);
  CSysLoginLog log;
  std::string strAction;
  log.ParseLogConfFile(bSyslog ? "/etc/syslog.conf" : "/etc/rsyslog.conf", strAction);
  log.AddSecureConfFile();
  log.AddSecureConfDir();
  std::string strDir;
  log.GetLogDir(strDir);
  pHost->CheckAndClear();
  return 0;
}
