#include "ModuleCrackPrivate.h"

#include "CrackProtocolSender.h"
#include "EventCheck/EventLogCheck.h"

bool CModuleCrackPrivate::IsWork() { return true; }

bool CModuleCrackPrivate::StartWork() {
  CSingleton<CCrackProtocolSender>::NewInstance();
  if (CSingleton<CCrackProtocolSender>::GetInstance() == nullptr) return false;
  CSingleton<CEventLogCheck>::NewInstance();
  CEventLogCheck* pCheck = CSingleton<CEventLogCheck>::GetInstance();
  if (pCheck == nullptr) return false;
  return pCheck->StartCheck();
}

bool CModuleCrackPrivate::StopWork() {
  bool bKept = false;
  if (CEventLogCheck* pCheck = CSingleton<CEventLogCheck>::GetInstance()) {
    pCheck->StopCheck();
    bKept = pCheck->KeptUnreported();
    CSingleton<CEventLogCheck>::RemoveInstance();
  }
  if (CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance()) {
    // No thread or timer reaches the sender any more: what was merged since
    // the last report leaves now instead of being lost with the sender,
    // unless the saved state keeps it for the next start's first report.
    if (!bKept) pSender->OnReportTimer();
    CSingleton<CCrackProtocolSender>::RemoveInstance();
  }
  return true;
}
