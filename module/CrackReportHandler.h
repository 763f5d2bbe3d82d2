#pragma once

#include <string>

#include "ProtocolHandler.h"

// The module's protocol handler. The module receives no protocol messages of
// its own, so the handler ignores whatever it is given; the module itself
// creates and registers none.
class CCrackReportHandler : public IProtocolHandler {
 public:
  void handler(const std::string& strMessage) override;
};
