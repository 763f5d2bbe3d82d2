/*
 * Passes notices on to one process-wide sink, which SetSink replaces and AddExceptonInfo calls
 * under the same lock; with no sink set, a notice is dropped.
 */
#include "agent/MtIntf.h"

#include "vek/MutexLockUtil.h"

namespace {

struct stNoticeState {
  vek::CMutexUtil lock;  // serialises deliveries
  CMtIntf::NoticeSink sink GUARDED_BY(lock);
};

stNoticeState* NoticeState() {
  static stNoticeState* const s_pState = new stNoticeState();
  return s_pState;
}

}  // namespace

void CMtIntf::AddExceptonInfo(const std::string& strName, unsigned long nCode, bool bFlag1,
                              bool bFlag2) {
  stNoticeState* pState = NoticeState();
  // Held while the sink runs, so SetSink on another thread waits until the delivery ends.
  vek::CMutexLockUtil guard(&pState->lock);
  if (pState->sink) pState->sink(strName, nCode, bFlag1, bFlag2);
}

void CMtIntf::SetSink(NoticeSink sink) {
  stNoticeState* pState = NoticeState();
  vek::CMutexLockUtil guard(&pState->lock);
  pState->sink = std::move(sink);
}
