#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HostOutput.h"
#include "HostOptions.h"

// What crackhost sets up around the module: the filesystem root, the
// application directory, the log destination, the host singletons, and the
// sinks that write messages and notices to the output. Create it before the
// module is loaded and destroy it after the module is released.
class CHostEnvironment {
 public:
  CHostEnvironment() = default;
  ~CHostEnvironment();
  CHostEnvironment(const CHostEnvironment&) = delete;
  CHostEnvironment& operator=(const CHostEnvironment&) = delete;

  // True when everything is in place; false with `strError` set (an output
  // or log file that cannot be opened).
  bool Setup(const stHostOptions& options, std::string& strError);

  // Stores the switches and tells the registered handlers, as the agent does
  // when its server changes them.
  void DeliverSwitches(const std::vector<std::pair<std::string, std::string>>& vecSwitches);

  // The module library to load: --module, else the one installed with this
  // binary, else the one built with it.
  static std::string DefaultModulePath();
  // The application directory: the installed module directory, else the
  // build tree's.
  static std::string DefaultAppDir();

  CHostOutput& Output() { return m_output; }

 private:
  CHostOutput m_output;
  FILE* m_pLogFile = nullptr;
  bool m_bSingletons = false;
};
