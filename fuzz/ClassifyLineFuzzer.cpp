// One log line through classification and dispatch: the header reading and
// the line classifier, then the counting entry points, the reporting
// singleton (merging, the time check, serialising) and the host's sinks. The
// first byte chooses whether stale time stamps are checked; the rest is the
// line. What the classifier hands on is checked against what its record
// promises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzHost.h"
#include "EventCheck/LoginLineClassifier.h"
#include "EventCheck/SysLoginLog.h"
#include "EventCheck/SyslogHeader.h"
#include "CrackProtocolSender.h"

namespace {

// Inputs after which the source is made afresh and the merged events are
// reported, so the per-address records stay bounded over a long run.
const long kFreshSourceRuns = 20000;
const long kReportRuns = 1000;

CLoginLineClassifier* s_pClassifier = nullptr;
CSysLoginLog* s_pLog = nullptr;
long s_nRuns = 0;

void Check(bool bHolds) {
  if (!bHolds) abort();
}

bool Span(int nBegin, int nEnd, size_t nSize) {
  if (nBegin < 0) return nEnd < 0;
  return nBegin <= nEnd && static_cast<size_t>(nEnd) <= nSize;
}

void CheckHeader(const std::string& strLine) {
  stSyslogHeader header;
  ParseSyslogHeader(strLine, header);
  Check(Span(header.nProgramBegin, header.nProgramEnd, strLine.size()));
  Check(Span(header.nPidBegin, header.nPidEnd, strLine.size()));
  Check(Span(header.nStampBegin, header.nStampEnd, strLine.size()));
  Check(header.nMessage <= static_cast<int>(strLine.size()));
  Check((header.eLayout == stSyslogHeader::kUnknown) == (header.nMessage < 0));
  Check(header.nMessage < 0 || header.nMessage >= header.nProgramEnd);
  std::string strStamp;
  bool bStamp = GetClassicStamp(strLine, header, strStamp);
  Check(bStamp == (header.eStamp != stSyslogHeader::kNoStamp));
  Check(!bStamp || header.eStamp == stSyslogHeader::kClassicStamp || strStamp.size() == 15);
}

void CheckLine(const stLoginLine& line) {
  Check(line.eKind != stLoginLine::kNone);
  // A form without a slot is a connection line or an invalid user's
  // repeated failure; only a connection line tells of its connection.
  Check(line.nSlot >= 0 || line.eKind == stLoginLine::kConnection || line.nRepeatCount > 0);
  Check((line.eKind == stLoginLine::kConnection) == (line.eEvent != stLoginLine::kNoEvent));
  Check(line.nPeerPort >= -1 && line.nPeerPort <= 65535);
  // The peer is one run of non-blank text.
  Check(!line.strAddress.empty() && line.strAddress.find(' ') == std::string::npos);
  Check(line.eventTime.tInstant == kUnknownEventTime || line.eventTime.strText.size() == 15);
  Check(line.nRepeatCount >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzHost* pHost = CFuzzHost::Get();
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  if (s_pClassifier == nullptr) {
    s_pClassifier = new CLoginLineClassifier();
    s_pClassifier->InitRegPtrs(CLoginLineClassifier::SlotPattern);
  }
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
  CheckHeader(strLine);
  s_pClassifier->GetEventTimeFromLine(strLine);
  stLoginLine line;
  if (s_pClassifier->ClassifyLine(strLine, line)) {
    CheckLine(line);
    s_pLog->DispatchLine(line);
  }
  if (s_nRuns % kReportRuns == 0) pSender->OnReportTimer();
  pHost->CheckAndClear();
  return 0;
}
