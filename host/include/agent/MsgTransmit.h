#pragma once

#include <functional>
#include <string>

#include "vek/MutexUtil.h"

// The host's message-transmit service: carries a module's messages to the
// agent's server. Here every message goes to the sink the host set.
// SendMessage may be called from several threads at once; messages reach the
// sink one at a time, and the sink must not call back into a module.
class CMsgTransmit {
 public:
  using MessageSink = std::function<void(const std::string& strType, const std::string& strBody)>;

  // Hands one message over. `strExtra`, `nChannel` and `nFlags` are carried
  // for the agent and not used here. Returns 0 when a sink took the message,
  // -1 when no sink is set (the message is dropped).
  int SendMessage(const std::string& strType, const std::string& strBody,
                  const std::string& strExtra, int nChannel, int nFlags);

  // Control: where messages go; an empty function drops them.
  void SetSink(MessageSink sink);

 private:
  vek::CMutexUtil m_lock;  // serialises deliveries
  MessageSink m_sink GUARDED_BY(m_lock);
};

// The host's one message-transmit service.
CMsgTransmit* GetMsgTransmitInstance();
