#pragma once

// A handler of the host's configuration changes. The host calls OnMsg of
// every registered handler after its switch store changed, on a thread of
// its own.
class IConfMsgHandler {
 public:
  virtual ~IConfMsgHandler() = default;
  virtual bool OnMsg() = 0;
};
