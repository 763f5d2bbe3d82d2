#include "EventCheck/EventLogCheck.h"

#include <algorithm>
#include <climits>
#include <string>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/MtIntf.h"
#include "agent/TarvoControl.h"
#include "vek/ClockControl.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/StringUtil.h"
#include "vek/ToolUtil.h"
#include "CrackConfig.h"
#include "CrackProtocolSender.h"
#include "EventCheck/JournalLoginLog.h"
#include "EventCheck/SysLoginLog.h"

namespace {
const char kLogSource[] = "EventCheck/EventLogCheck";

// The report thread's wake-ups stand a second apart.
const long kWakeStepMs = crack::kReportWakeMs;
// The longest it sleeps at once, even when no report will ever be due.
const long kMaxWakeSteps = 3600;

// Whether more than a period has passed since the last report. A period too
// large to add to the clock is never due, instead of wrapping around.
bool IsReportDue(long nLastReport, long nPeriodSeconds, long nNow) {
  long nPeriodMs = 0;
  long nDue = 0;
  if (__builtin_mul_overflow(nPeriodSeconds, 1000L, &nPeriodMs) ||
      __builtin_add_overflow(nLastReport, nPeriodMs, &nDue)) {
    return nPeriodSeconds < 0;
  }
  return nDue < nNow;
}

// The wake-up, one of the whole seconds after `nWake` (the last one), at
// which the thread next has work: the first after `nNow` at which a report
// is due, at most kMaxWakeSteps seconds away. A thread that woke every
// second would report at that very wake-up and do nothing at the ones
// before it.
long NextWake(long nWake, long nLastReport, long nPeriodSeconds, long nNow) {
  long nAfter = nNow;
  long nPeriodMs = 0;
  long nDue = 0;
  if (__builtin_mul_overflow(nPeriodSeconds, 1000L, &nPeriodMs) ||
      __builtin_add_overflow(nLastReport, nPeriodMs, &nDue)) {
    // Never due, or always.
    if (nPeriodSeconds >= 0) nAfter = LONG_MAX;
  } else if (nDue > nNow) {
    nAfter = nDue;
  }
  long nSteps = kMaxWakeSteps + (nNow - nWake) / kWakeStepMs;
  if (nAfter < nWake + nSteps * kWakeStepMs) nSteps = (nAfter - nWake) / kWakeStepMs + 1;
  return nWake + nSteps * kWakeStepMs;
}
}  // namespace

CEventLogCheck::~CEventLogCheck() {}

bool CEventLogCheck::StartCheck() {
  CMtIntf::AddExceptonInfo("sys_login_config_error", 0, false, true);
  if (!Initialize()) return false;
  StartTimers();
  return true;
}

void CEventLogCheck::StopCheck() {
  StopTimers();
  UnInit();
}

bool CEventLogCheck::Initialize() {
  if (CSingleton<CCrackConfig>::GetInstance() == nullptr) {
    CSingleton<CCrackConfig>::NewInstance();
  }
  if (CSingleton<CCrackConfig>::GetInstance() == nullptr) return false;

  // The source exists before the handler is registered: the host may
  // deliver a configuration change, which walks the sources, at once.
  // The files first: at enabling they choose between themselves and the
  // journal before the journal source is asked for its entries.
  CSysLoginLog* pFiles = new CSysLoginLog(m_pipeline, &m_choice);
  m_vecLogger.push_back(linked_ptr<CCrackLogger>(pFiles));
  CJournalLoginLog* pJournal = new CJournalLoginLog(m_pipeline);
  m_vecLogger.push_back(linked_ptr<CCrackLogger>(pJournal));
  m_choice.SetJournal(pJournal);
  // What the last run saved, before the first switches enable the sources.
  m_keeper.SetSources(pFiles, pJournal);
  m_keeper.Restore();
  if (CConfMsgHandlerMgr* pMgr = CSingleton<CConfMsgHandlerMgr>::GetInstance()) {
    m_nMsgHandler = pMgr->AddMsgHandler(static_cast<IConfMsgHandler*>(this));
  }
  if (m_vecLogger.empty()) return false;

  if (!IsThreadRunning()) {
    m_bStop = false;
    startThread();
  }
  return true;
}

void CEventLogCheck::UnInit() {
  // Unregistered first: a configuration change arriving during the stop
  // would otherwise enable sources that are being released.
  if (m_nMsgHandler != 0) {
    if (CConfMsgHandlerMgr* pMgr = CSingleton<CConfMsgHandlerMgr>::GetInstance()) {
      pMgr->RemoveMsgHandler(m_nMsgHandler);
      m_nMsgHandler = 0;
    }
  }
  if (CSingleton<CCrackConfig>::GetInstance() != nullptr) {
    CSingleton<CCrackConfig>::RemoveInstance();
  }
  m_bStop = true;
  waitForThreadFinish();
  for (linked_ptr<CCrackLogger>& pLogger : m_vecLogger) {
    if (pLogger) pLogger->UnInit();
  }
  // Nothing moves any more: the positions and counts of this very moment.
  if (!m_vecLogger.empty()) m_bKeptUnreported = m_keeper.Save();
  m_keeper.SetSources(nullptr, nullptr);
  m_choice.SetJournal(nullptr);
  m_vecLogger.clear();
}

void CEventLogCheck::StartTimers() {
  if (m_nParseTimer == 0) {
    m_nParseTimer = startTimer(kParsePeriodMs, vek::CTimerEvent::kRepeatForever);
  }
  if (m_nCleanTimer == 0) {
    m_nCleanTimer = startTimer(kCleanPeriodMs, vek::CTimerEvent::kRepeatForever);
  }
  if (m_nPortTimer == 0) {
    m_nPortTimer = startTimer(kPortPeriodMs, vek::CTimerEvent::kRepeatForever);
  }
}

void CEventLogCheck::StopTimers() {
  if (unsigned long nParseTimer = m_nParseTimer.exchange(0)) killTimer(nParseTimer);
  for (unsigned long* pTimer : {&m_nCleanTimer, &m_nPortTimer}) {
    if (*pTimer != 0) {
      killTimer(*pTimer);
      *pTimer = 0;
    }
  }
}

void CEventLogCheck::timeEvent(unsigned long nId) {
  if (nId == m_nParseTimer) {
    ParseRecord();
    WaitWhileQuiet(nId);
  } else if (nId == m_nCleanTimer) {
    CleanRecordCache();
  } else if (nId == m_nPortTimer) {
    CheckPort();
  }
}

void CEventLogCheck::ParseRecord() {
  for (linked_ptr<CCrackLogger>& pLogger : m_vecLogger) {
    if (pLogger) pLogger->ParseRecord();
  }
  m_keeper.SaveIfDue();
}

void CEventLogCheck::WaitWhileQuiet(unsigned long nParseTimer) {
  // The manual clock ticks at every period: nothing to ask.
  if (vek::CClockControl::IsManual()) return;
  m_vecQuietFds.clear();
  long nQuietMs = LONG_MAX;
  for (linked_ptr<CCrackLogger>& pLogger : m_vecLogger) {
    long nSourceMs = 0;
    if (!pLogger || !pLogger->GetQuietWait(m_vecQuietFds, nSourceMs)) return;
    nQuietMs = std::min(nQuietMs, nSourceMs);
  }
  // What the last ticks changed is saved within the keeper's period.
  const long nSaveMs = m_keeper.PendingSaveInMs();
  if (nSaveMs >= 0) nQuietMs = std::min(nQuietMs, nSaveMs);
  quietTimer(nParseTimer, m_vecQuietFds, nQuietMs);
}

void CEventLogCheck::WakeParse() {
  if (unsigned long nParseTimer = m_nParseTimer.load()) wakeTimer(nParseTimer);
}

void CEventLogCheck::CleanRecordCache() {
  for (linked_ptr<CCrackLogger>& pLogger : m_vecLogger) {
    if (pLogger) pLogger->CleanRecordCache();
  }
  m_keeper.MarkChanged();
}

void CEventLogCheck::CheckPort() {
  for (linked_ptr<CCrackLogger>& pLogger : m_vecLogger) {
    if (pLogger) pLogger->CheckPort();
  }
}

void CEventLogCheck::SetUserEnable(bool bEnable) {
  for (linked_ptr<CCrackLogger>& pLogger : m_vecLogger) {
    if (pLogger) pLogger->SetEnable(bEnable);
  }
}

void CEventLogCheck::SetReportPeriod(long nSeconds) {
  m_nReportPeriod = nSeconds;
  // The report thread sleeps until its next report: it works out again when
  // that is.
  WakeThread();
}

void CEventLogCheck::SetRdpFilter(long nFilter) { m_nRdpFilter = nFilter; }

void CEventLogCheck::ReportRecord() {
  CSingleton<CCrackProtocolSender>::GetInstance()->OnReportTimer();
  m_keeper.MarkChanged();  // the merged entries are sent
}

void CEventLogCheck::run() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  long nWake = pClock->GetClock();
  long nLastReport = nWake;
  SetThreadName("EventLog");
  while (!m_bStop) {
    if (IsReportDue(nLastReport, m_nReportPeriod, nWake)) {
      nLastReport = nWake;
      ReportRecord();
    }
    // Asleep until the wake-up of the next report; a new period ends the
    // sleep early, and the wake-up is worked out again.
    for (;;) {
      long nNow = pClock->GetClock();
      long nTarget = NextWake(nWake, nLastReport, m_nReportPeriod, nNow);
      vek::CToolUtil::msleep(nTarget - nNow);
      if (m_bStop) return;
      nNow = pClock->GetClock();
      if (nNow >= nTarget) {
        nWake = nNow;
        break;
      }
    }
  }
}

bool CEventLogCheck::OnMsg() {
  CTarvoControl* pControl = CSingleton<CTarvoControl>::GetInstance();
  if (pControl == nullptr) return false;
  vek::CLogMessage* pLog = vek::CLogMessage::GetInstance();
  std::string strValue;

  bool bStop = false;
  if (pControl->GetSwitchByKey(crack::kSwitchStopMonitor, strValue) &&
      vek::CStringUtil::StringToInt(strValue, nullptr, 10) != 0) {
    bStop = true;
  }
  if (pControl->GetSwitchByKey(crack::kSwitchLogon, strValue)) {
    long nValue = vek::CStringUtil::StringToInt(strValue, nullptr, 10);
    pLog->log(vek::VEK_LOG_INFO, kLogSource, __LINE__, "crack user conf:%d",
              static_cast<int>(nValue));
    if (bStop) nValue = 0;
    SetUserEnable(nValue != 0);
  }
  if (pControl->GetSwitchByKey(crack::kSwitchRdpFilter, strValue)) {
    long nValue = vek::CStringUtil::StringToInt(strValue, nullptr, 10);
    pLog->log(vek::VEK_LOG_INFO, kLogSource, __LINE__, "rdp_filter user conf:%d",
              static_cast<int>(nValue));
    SetRdpFilter(nValue);
  }
  if (pControl->GetSwitchByKey(crack::kSwitchReportPeriod, strValue)) {
    long nValue = vek::CStringUtil::StringToInt(strValue, nullptr, 10);
    pLog->log(vek::VEK_LOG_INFO, kLogSource, __LINE__, "login report period user conf:%d",
              static_cast<int>(nValue));
    SetReportPeriod(nValue);
  }
  if (pControl->GetSwitchByKey(crack::kSwitchCheckTime, strValue)) {
    long nValue = vek::CStringUtil::StringToInt(strValue, nullptr, 10);
    pLog->log(vek::VEK_LOG_INFO, kLogSource, __LINE__, "login event check time user conf:%d",
              static_cast<int>(nValue));
    if (CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance()) {
      pSender->SetCheckTimeEnable(nValue != 0);
    }
  }
  if (pControl->GetSwitchByKey(crack::kSwitchCampaignCheck, strValue)) {
    const bool bOn = vek::CStringUtil::StringToInt(strValue, nullptr, 10) != 0;
    // Said when it changes: the agent's server, which leaves it off, sees
    // the lines it knows.
    if (bOn != m_pipeline.IsCampaignCheck()) {
      pLog->log(vek::VEK_LOG_INFO, kLogSource, __LINE__, "crack campaign check user conf:%d",
                bOn ? 1 : 0);
    }
    m_pipeline.SetCampaignCheck(bOn);
    if (CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance()) {
      pSender->SetHostField(bOn);
    }
  }
  // A source enabled, or the journal followed, is read at once, not when a
  // quiet wait ends.
  WakeParse();
  return true;
}
