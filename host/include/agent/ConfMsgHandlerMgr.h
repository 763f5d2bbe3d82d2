#pragma once

#include <condition_variable>
#include <map>
#include <thread>

#include "Singleton.h"
#include "agent/ConfMsgHandler.h"
#include "vek/MutexUtil.h"

// The host's registry of configuration handlers. A host singleton: the host
// creates it with CSingleton<CConfMsgHandlerMgr>::NewInstance() before it
// loads a module. Safe to use from any thread.
class CConfMsgHandlerMgr : public CSingleton<CConfMsgHandlerMgr> {
 public:
  // Registers `pHandler`, which must stay valid until it is removed. Returns
  // its handle, never 0.
  unsigned long AddMsgHandler(IConfMsgHandler* pHandler);

  // Unregisters the handler. When this returns, its OnMsg is not running
  // (unless called from inside it) and is never called again.
  void RemoveMsgHandler(unsigned long nHandle);

  // Host side: calls OnMsg of every registered handler, in registration
  // order, on the calling thread. Returns how many handlers were called.
  int NotifyConfChanged();

  // How many handlers are registered.
  size_t GetHandlerCount();

 private:
  friend class CSingleton<CConfMsgHandlerMgr>;
  CConfMsgHandlerMgr() = default;

  vek::CMutexUtil m_lock;
  std::condition_variable m_cvIdle;  // no OnMsg runs any more, or another one does
  std::map<unsigned long, IConfMsgHandler*> m_mapHandlers GUARDED_BY(m_lock);
  unsigned long m_nNextHandle GUARDED_BY(m_lock) = 1;
  unsigned long m_nRunning GUARDED_BY(m_lock) = 0;  // handle whose OnMsg runs now, or 0
  std::thread::id m_runningThread GUARDED_BY(m_lock);
};

extern template class CSingleton<CConfMsgHandlerMgr>;
