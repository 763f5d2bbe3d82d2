#include "agent/MtIntf.h"

#include <mutex>

namespace {

struct stNoticeState {
  std::mutex lock;  // guards sink and serialises deliveries
  CMtIntf::NoticeSink sink;
};

stNoticeState* NoticeState() {
  static stNoticeState* const s_pState = new stNoticeState();
  return s_pState;
}

}  // namespace

void CMtIntf::AddExceptonInfo(const std::string& strName, unsigned long nCode, bool bFlag1,
                              bool bFlag2) {
  stNoticeState* pState = NoticeState();
  std::lock_guard<std::mutex> guard(pState->lock);
  if (pState->sink) pState->sink(strName, nCode, bFlag1, bFlag2);
}

void CMtIntf::SetSink(NoticeSink sink) {
  stNoticeState* pState = NoticeState();
  std::lock_guard<std::mutex> guard(pState->lock);
  pState->sink = std::move(sink);
}
