#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "Singleton.h"
#include "agent/ConfMsgHandler.h"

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

  std::mutex m_lock;  // guards the members below
  std::condition_variable m_cvIdle;
  std::map<unsigned long, IConfMsgHandler*> m_mapHandlers;
  unsigned long m_nNextHandle = 1;
  unsigned long m_nRunning = 0;  // handle whose OnMsg runs now, or 0
  std::thread::id m_runningThread;
};

extern template class CSingleton<CConfMsgHandlerMgr>;
