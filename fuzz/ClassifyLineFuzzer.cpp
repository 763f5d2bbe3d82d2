// One log line through classification and dispatch: the classification
// chain, the counting entry points, the reporting singleton (merging, the
// time check, serialising) and the host's sinks. The first byte chooses
// whether stale time stamps are checked; the rest is the line.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzHost.h"
#include "EventCheck/SysLoginLog.h"
#include "CrackProtocolSender.h"

namespace {

// Inputs after which the source is made afresh and the merged events are
// reported, so the per-address records stay bounded over a long run.
const long kFreshSourceRuns = 20000;
const long kReportRuns = 1000;

CSysLoginLog* s_pLog = nullptr;
long s_nRuns = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzHost* pHost = CFuzzHost::Get();
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  if (s_pLog == nullptr || s_nRuns % kFreshSourceRuns == 0) {
    if (s_pLog != nullptr) s_pLog->UnInit();
    delete s_pLog;
    s_pLog = new CSysLoginLog();
    s_pLog->Init();
  }
  ++s_nRuns;
  if (nSize == 0) return 0;
  pSender->SetCheckTimeEnable((pData[0] & 1) != 0);
  const std::string strLine(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
  CSysLoginLog::stLoginLine line;
  if (s_pLog->ClassifyLine(strLine, line)) s_pLog->DispatchLine(line);
  if (s_nRuns % kReportRuns == 0) pSender->OnReportTimer();
  pHost->CheckAndClear();
  return 0;
}
