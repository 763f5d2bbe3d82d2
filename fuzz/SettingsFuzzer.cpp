// The module's settings file: the input becomes "conf/crack_config" under
// the application directory and the configuration singleton reads it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzHost.h"
#include "CrackConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
  CFuzzHost* pHost = CFuzzHost::Get();
  pHost->WriteFile("/app/conf/crack_config",
                   std::string(reinterpret_cast<const char*>(pData), nSize));
  CCrackConfig* pConfig = CSingleton<CCrackConfig>::NewInstance();
  pConfig->GetRdpWarnCount();
  pConfig->GetEnableRdpKey();
  pConfig->ReadCfg(pConfig->GetCrackCfgFilePath());
  CSingleton<CCrackConfig>::RemoveInstance();
  pHost->CheckAndClear();
  return 0;
}
