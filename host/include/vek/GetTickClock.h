#pragma once

#include "Singleton.h"

namespace vek {

// The host's monotonic tick clock. A host singleton: the host creates it with
// CSingleton<CGetTickClock>::NewInstance() before it loads a module.
class CGetTickClock : public CSingleton<CGetTickClock> {
 public:
  // Milliseconds of the monotonic clock; under the manual clock, the manual
  // time (see CClockControl).
  long GetClock() const;

 private:
  friend class CSingleton<CGetTickClock>;
  CGetTickClock() = default;
};

}  // namespace vek

extern template class CSingleton<vek::CGetTickClock>;
