#include "agent/MsgTransmit.h"

#include "vek/ClockControl.h"
#include "vek/MutexLockUtil.h"

int CMsgTransmit::SendMessage(const std::string& strType, const std::string& strBody,
                              const std::string& strExtra, int nChannel, int nFlags) {
  vek::CMutexLockUtil guard(&m_lock);
  if (!m_sink) return -1;
  m_sink(strType, strBody);
  // What the sink keeps for the end of a timer round is written soon even
  // while no timer fires (a report, another thread's message).
  vek::CClockControl::RequestTimerRound();
  return 0;
}

void CMsgTransmit::SetSink(MessageSink sink) {
  vek::CMutexLockUtil guard(&m_lock);
  m_sink = std::move(sink);
}

CMsgTransmit* GetMsgTransmitInstance() {
  // Never deleted: module threads may still send while the process exits.
  static CMsgTransmit* const s_pTransmit = new CMsgTransmit();
  return s_pTransmit;
}
