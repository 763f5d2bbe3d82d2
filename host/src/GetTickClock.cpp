#include "vek/GetTickClock.h"

#include "vek/ClockControl.h"

// The one instance of the host singleton, shared with loaded modules.
template class CSingleton<vek::CGetTickClock>;

namespace vek {

long CGetTickClock::GetClock() const { return CClockControl::NowMs(); }

}  // namespace vek
