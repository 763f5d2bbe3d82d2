#pragma once

#include <functional>
#include <string>

// Exception notices to the host's monitor.
class CMtIntf {
 public:
  using NoticeSink = std::function<void(const std::string& strName, unsigned long nCode,
                                        bool bFlag1, bool bFlag2)>;

  // Raises the notice `strName` with its code and two flags. Safe from any
  // thread; notices reach the sink one at a time.
  static void AddExceptonInfo(const std::string& strName, unsigned long nCode, bool bFlag1,
                              bool bFlag2);

  // Control: where notices go; an empty function drops them.
  static void SetSink(NoticeSink sink);
};
