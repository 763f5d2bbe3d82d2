#include "agent/ConfMsgHandlerMgr.h"

#include "vek/MutexLockUtil.h"
#include "vek/MutexWaitLock.h"

// The one instance of the host singleton, shared with loaded modules.
template class CSingleton<CConfMsgHandlerMgr>;

unsigned long CConfMsgHandlerMgr::AddMsgHandler(IConfMsgHandler* pHandler) {
  vek::CMutexLockUtil guard(&m_lock);
  unsigned long nHandle = m_nNextHandle++;
  m_mapHandlers[nHandle] = pHandler;
  return nHandle;
}

void CConfMsgHandlerMgr::RemoveMsgHandler(unsigned long nHandle) {
  vek::CMutexWaitLock lock(&m_lock);
  m_mapHandlers.erase(nHandle);
  std::thread::id self = std::this_thread::get_id();
  while (m_nRunning == nHandle && m_runningThread != self) m_cvIdle.wait(lock.ForWait());
}

int CConfMsgHandlerMgr::NotifyConfChanged() {
  vek::CMutexWaitLock lock(&m_lock);
  std::thread::id self = std::this_thread::get_id();
  int nCalled = 0;
  unsigned long nLast = 0;
  for (;;) {
    // One handler runs at a time, so a removal has one call to wait for.
    // A notification from inside OnMsg runs nested on the same thread.
    while (m_nRunning != 0 && m_runningThread != self) m_cvIdle.wait(lock.ForWait());
    auto it = m_mapHandlers.upper_bound(nLast);
    if (it == m_mapHandlers.end()) break;
    nLast = it->first;
    IConfMsgHandler* pHandler = it->second;
    unsigned long nOuterRunning = m_nRunning;
    m_nRunning = nLast;
    m_runningThread = self;
    lock.Unlock();
    pHandler->OnMsg();
    lock.Lock();
    ++nCalled;
    m_nRunning = nOuterRunning;
    if (nOuterRunning == 0) m_runningThread = std::thread::id();
    m_cvIdle.notify_all();
  }
  return nCalled;
}

size_t CConfMsgHandlerMgr::GetHandlerCount() {
  vek::CMutexLockUtil guard(&m_lock);
  return m_mapHandlers.size();
}
