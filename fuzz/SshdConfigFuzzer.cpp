// The sshd configuration reader: the input becomes "/etc/ssh/sshd_config"
// and the port check reads it, with sshd's limit of attempts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzHost.h"
#include "vek/MutexLockUtil.h"
#include "EventCheck/SysLoginLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzHost* pHost = CFuzzHost::Get();
  pHost->WriteFile("/etc/ssh/sshd_config",
                   std::string(reinterpret_cast<const char*>(pData), nSize));
  CSysLoginLog log;
  std::string strPort;
  std::string strPortList;
  {
    vek::CMutexLockUtil guard(log.SourceLock());  // as GetSSHPort asks
    log.GetSSHPort(strPort, strPortList);
  }
  // A port list is never empty: "22" when the file names no port.
  if (strPortList.empty()) abort();
  log.CheckPort();
  // sshd's limit of attempts is a number it can have.
  if (log.GetSshdSettings().nMaxAuthTries < 1 || log.GetSshdSettings().nMaxAuthTries > 1000) abort();
  pHost->CheckAndClear();
  return 0;
}
