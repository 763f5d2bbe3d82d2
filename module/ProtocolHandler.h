#pragma once

#include <string>

// A handler of protocol messages from the host.
class IProtocolHandler {
 public:
  virtual ~IProtocolHandler() = default;
  virtual void handler(const std::string& strMessage) = 0;
};
