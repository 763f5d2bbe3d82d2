#include "EventCheck/EventLogCheck.h"

#include <string>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/MtIntf.h"
#include "agent/TarvoControl.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/StringUtil.h"
#include "vek/ToolUtil.h"
#include "CrackConfig.h"
#include "CrackProtocolSender.h"
#include "EventCheck/SysLoginLog.h"

namespace {
const char kLogSource[] = "EventCheck/EventLogCheck";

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
  m_vecLogger.push_back(linked_ptr<CCrackLogger>(new CSysLoginLog()));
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
  for (unsigned long* pTimer : {&m_nParseTimer, &m_nCleanTimer, &m_nPortTimer}) {
    if (*pTimer != 0) {
      killTimer(*pTimer);
      *pTimer = 0;
    }
  }
}

void CEventLogCheck::timeEvent(unsigned long nId) {
  if (nId == m_nParseTimer) {
    ParseRecord();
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
}

void CEventLogCheck::CleanRecordCache() {
  for (linked_ptr<CCrackLogger>& pLogger : m_vecLogger) {
    if (pLogger) pLogger->CleanRecordCache();
  }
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

void CEventLogCheck::SetReportPeriod(long nSeconds) { m_nReportPeriod = nSeconds; }

void CEventLogCheck::SetRdpFilter(long nFilter) { m_nRdpFilter = nFilter; }

void CEventLogCheck::ReportRecord() {
  CSingleton<CCrackProtocolSender>::GetInstance()->OnReportTimer();
}

void CEventLogCheck::run() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  long nLastReport = pClock->GetClock();
  SetThreadName("EventLog");
  while (!m_bStop) {
    long nNow = pClock->GetClock();
    if (IsReportDue(nLastReport, m_nReportPeriod, nNow)) {
      nLastReport = nNow;
      ReportRecord();
    }
    vek::CToolUtil::msleep(crack::kReportWakeMs);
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
  return true;
}
