// The syslog daemon's configuration reader: the input is cut at form feeds
// into up to five files of a fake root, "/etc/rsyslog.conf", three files in
// "/etc/rsyslog.d" (one a level down) that it may include, and
// "/etc/syslog.conf"; log file discovery runs over them, includes followed.
// Checks that a found file is an absolute path without a line end.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzHost.h"
#include "vek/MutexLockUtil.h"
#include "EventCheck/SyslogConfReader.h"
#include "EventCheck/SysLoginLog.h"

namespace {

const char* const kFiles[] = {"/etc/rsyslog.conf", "/etc/rsyslog.d/10-a.conf",
                              "/etc/rsyslog.d/50-b.conf", "/etc/rsyslog.d/sub/c.conf",
                              "/etc/syslog.conf"};

void Check(bool bFound, const std::string& strFile) {
  if (!bFound) return;
  if (strFile.empty() || strFile[0] != '/' || strFile.find('\n') != std::string::npos) {
    fprintf(stderr, "syslog conf: bad file found: %s\n", strFile.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzHost* pHost = CFuzzHost::Get();
  const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
  size_t nStart = 0;
  for (const char* pszFile : kFiles) {
    pHost->RemoveFile(pszFile);
    if (nStart > strInput.size()) continue;
    size_t nEnd = strInput.find('\f', nStart);
    if (nEnd == std::string::npos) nEnd = strInput.size();
    pHost->WriteFile(pszFile, strInput.substr(nStart, nEnd - nStart));
    nStart = nEnd + 1;
  }
  std::string strFile;
  std::vector<std::string> vecProblems;
  Check(CSyslogConfReader::FindAuthprivFile("/etc/rsyslog.conf", strFile, vecProblems), strFile);
  CSysLoginLog log;
  {
    vek::CMutexLockUtil guard(log.SourceLock());  // as the discovery steps ask
    std::string strAction;
    Check(log.ParseLogConfFile("/etc/syslog.conf", strAction), strAction);
    log.AddSecureConfFile();
    log.AddSecureConfDir();
    std::string strDir;
    log.GetLogDir(strDir);
  }
  pHost->CheckAndClear();
  return 0;
}
