/*
 * Runs run() on a thread of its own and ties that thread to the timer service through a shared
 * control block. The block lets a stop or wake request reach the thread's sleep, and lets a manual
 * clock advance wait for the thread.
 */
#include "vek/ThreadUtil.h"

#include <pthread.h>

#include <system_error>

#include "ThreadControl.h"
#include "TimerService.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"

namespace vek {

CThreadUtil::CThreadUtil() : m_bRunning(false) {}

CThreadUtil::~CThreadUtil() {
  if (m_thread.joinable()) waitForThreadFinish();
}

bool CThreadUtil::startThread() {
  if (m_bRunning.load()) return false;
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id()) return false;
    m_thread.join();  // the previous run() has returned
  }
  std::shared_ptr<stThreadControl> pControl = std::make_shared<stThreadControl>();
  CTimerService* pService = CTimerService::Instance();
  // Announced before the thread exists, so an Advance in between already waits for it; a failed
  // start takes this back with EndThread.
  pService->BeginThread(pControl.get());
  // Set before the start, or a short run() could finish first and have its false overwritten.
  m_bRunning.store(true);
  try {
    m_thread = std::thread([this, pControl] {
      CTimerService::BindThreadControl(pControl.get());
      run();
      CTimerService::BindThreadControl(nullptr);
      m_bRunning.store(false);
      // Last: once Advance sees the end, the object may be destroyed.
      CTimerService::Instance()->EndThread(pControl.get());
    });
  } catch (const std::system_error& error) {
    m_bRunning.store(false);
    pService->EndThread(pControl.get());
    CLogMessage::GetInstance()->log(VEK_LOG_ERROR, __FILE__, __LINE__, "cannot start a thread: %s",
                                    error.what());
    return false;
  }
  CMutexLockUtil guard(&m_lockControl);
  m_pControl = pControl;
  return true;
}

bool CThreadUtil::IsThreadRunning() const { return m_bRunning.load(); }

void CThreadUtil::waitForThreadFinish() {
  if (!m_thread.joinable()) return;
  std::shared_ptr<stThreadControl> pControl;
  {
    CMutexLockUtil guard(&m_lockControl);
    pControl = m_pControl;
  }
  // Asked before the join, so that a thread in a long sleep returns from it early.
  CTimerService::Instance()->RequestStop(pControl.get());
  // A thread cannot join itself; it only gets the stop request.
  if (m_thread.get_id() == std::this_thread::get_id()) return;
  m_thread.join();
}

void CThreadUtil::WakeThread() {
  std::shared_ptr<stThreadControl> pControl;
  {
    CMutexLockUtil guard(&m_lockControl);
    pControl = m_pControl;
  }
  if (pControl) CTimerService::Instance()->RequestWake(pControl.get());
}

void CThreadUtil::SetThreadName(const std::string& strName) {
  // Linux allows 15 characters and a terminator, and refuses longer names.
  pthread_setname_np(pthread_self(), strName.substr(0, 15).c_str());
}

}  // namespace vek
