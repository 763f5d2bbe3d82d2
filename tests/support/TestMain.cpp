#include <stdlib.h>
#include <time.h>

#include <clocale>

#include <gmock/gmock.h>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/TarvoControl.h"
#include "vek/GetTickClock.h"

// Every test binary runs in UTC with the C locale, so time stamps convert the
// same way on every machine, and with the host's singletons created, as a
// host creates them before it loads a module.
int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("LC_ALL", "C", 1);
  std::setlocale(LC_ALL, "C");
  CSingleton<CTarvoControl>::NewInstance();
  CSingleton<CConfMsgHandlerMgr>::NewInstance();
  CSingleton<vek::CGetTickClock>::NewInstance();
  ::testing::InitGoogleMock(&argc, argv);
  int nResult = RUN_ALL_TESTS();
  CSingleton<vek::CGetTickClock>::RemoveInstance();
  CSingleton<CConfMsgHandlerMgr>::RemoveInstance();
  CSingleton<CTarvoControl>::RemoveInstance();
  return nResult;
}
