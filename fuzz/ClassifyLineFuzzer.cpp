// One log line through classification and dispatch: the header reading and
// the line classifier, then the counting entry points, the reporting
// singleton (merging, the time check, serialising) and the host's sinks. The
// first byte chooses whether stale time stamps are checked; the rest is the
// line. What the classifier hands on is checked against what its record
// promises. The same text is also a journal entry's message, under an
// origin that the first byte and the text choose (program, pid, zone, time,
// host): classified from its fields it must give what its syslog line gives.

#include <stdlib.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vek/JournalEntry.h"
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
  // A form without a slot is a connection line, a refusal, an invalid
  // user's repeated failure or the failure of a method without a slot of
  // its own, whose login type is the method's name; only a connection line
  // and a refusal tell an event.
  const bool bEvent = line.eKind == stLoginLine::kConnection || line.eKind == stLoginLine::kRefused;
  Check(line.nSlot >= 0 || bEvent || line.nRepeatCount > 0 ||
        (line.strLoginType != "N/A" && !line.strLoginType.empty()));
  Check(bEvent == (line.eEvent != stLoginLine::kNoEvent));
  Check((line.eKind == stLoginLine::kRefused) == !line.strReason.empty());
  Check(line.nPeerPort >= -1 && line.nPeerPort <= 65535);
  // The peer is one run of non-blank text; only a count of drops not
  // logged and a timeout of the listener name none.
  Check(line.strAddress.find(' ') == std::string::npos);
  Check(!line.strAddress.empty() || line.eEvent == stLoginLine::kDropsNotLogged ||
        line.eEvent == stLoginLine::kClosedNoUser);
  Check(line.eventTime.tInstant == kUnknownEventTime || line.eventTime.strText.size() == 15);
  Check(line.nRepeatCount >= 0);
}

bool SameRecord(const stLoginLine& a, const stLoginLine& b) {
  return a.eKind == b.eKind && a.eEvent == b.eEvent && a.nSlot == b.nSlot &&
         a.strAddress == b.strAddress && a.strUser == b.strUser &&
         a.strLogPrefix == b.strLogPrefix && a.strLoginType == b.strLoginType &&
         a.eventTime.strText == b.eventTime.strText &&
         a.eventTime.tInstant == b.eventTime.tInstant && a.strPid == b.strPid &&
         a.bAuthProcess == b.bAuthProcess && a.strHost == b.strHost && a.nPeerPort == b.nPeerPort &&
         a.bInvalidUser == b.bInvalidUser && a.strKeyText == b.strKeyText &&
         a.strClientPort == b.strClientPort && a.nRepeatCount == b.nRepeatCount &&
         a.strReason == b.strReason;
}

// Zones east and west of UTC, with half hours, and local mean times whose
// offsets have seconds; east of UTC the last hour of the year 9999 is in the
// year 10000.
const char* const kZones[] = {"UTC0",    "XYZ-14",     "ABC12",       "XYZ-5:30",
                              "ABC3:30", "LMT0:44:30", "LMT-0:09:21", "UTC0"};
const char* const kPrograms[] = {"sshd", "sshd-session", "sshd-auth", "su"};
const uint64_t kLastSecondUsec = 253402300799ull * 1000000;  // 9999-12-31 23:59:59 UTC

void UseZone(const char* pszZone) {
  static const char* s_pszZone = nullptr;
  if (s_pszZone == pszZone) return;
  setenv("TZ", pszZone, 1);
  tzset();
  s_pszZone = pszZone;
}

// The text as a journal entry's message: both ways of classifying it.
void CheckMessage(uint8_t nChoice, const std::string& strText) {
  uint64_t nHash = 14695981039346656037ull;
  for (unsigned char c : strText) nHash = (nHash ^ c) * 1099511628211ull;
  vek::CJournalEntry entry;
  entry.m_strMessage = strText;
  entry.m_strIdentifier = kPrograms[(nChoice >> 1) & 3];
  if ((nChoice & 8) != 0) entry.m_strPid = std::to_string(nHash % 100000);
  const uint64_t kTimes[] = {0,
                             1741168862466127ull,
                             nHash % kLastSecondUsec,
                             kLastSecondUsec - (nHash % 86400000000ull),
                             kLastSecondUsec + 1 + nHash % 1000,
                             UINT64_MAX};
  entry.m_nRealtimeUsec = kTimes[(nHash >> 8) % 6];
  const std::string kHosts[] = {
      "web1", "", "two words", "h:", "ctl\x01", "sshd[9]:", std::string(300, 'h')};
  entry.m_strHostName = kHosts[(nHash >> 16) % 7];
  stMessageOrigin origin;
  origin.svProgram = entry.m_strIdentifier;
  origin.svPid = entry.m_strPid;
  origin.nRealtimeUsec = entry.m_nRealtimeUsec;
  origin.svHost = entry.SyslogHostName();
  stLoginLine fromLine;
  stLoginLine fromFields;
  const bool bLine = s_pClassifier->ClassifyLine(entry.ToSyslogLine(), fromLine);
  const bool bFields = s_pClassifier->ClassifyMessage(entry.PrintableMessage(), origin, fromFields);
  Check(bLine == bFields);
  if (bLine) {
    CheckLine(fromFields);
    Check(SameRecord(fromLine, fromFields));
  }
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
  UseZone(kZones[(pData[0] >> 4) & 7]);
  const std::string strLine(reinterpret_cast<const char*>(pData) + 1, nSize - 1);
  CheckHeader(strLine);
  s_pClassifier->GetEventTimeFromLine(strLine);
  stLoginLine line;
  if (s_pClassifier->ClassifyLine(strLine, line)) {
    CheckLine(line);
    s_pLog->DispatchLine(line);
  }
  CheckMessage(pData[0], strLine);
  if (s_nRuns % kReportRuns == 0) pSender->OnReportTimer();
  pHost->CheckAndClear();
  return 0;
}
