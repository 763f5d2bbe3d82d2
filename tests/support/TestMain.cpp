#include <stdlib.h>
#include <time.h>

#include <clocale>

#include <gmock/gmock.h>

#include "vek/HostHarness.h"

// Every test binary runs in UTC with the C locale, so time stamps convert the
// same way on every machine, and with the host's singletons created, as a
// host creates them before it loads a module. No state is kept unless a test
// gives a state directory of its own: a test's detector never resumes from
// another's.
int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("LC_ALL", "C", 1);
  std::setlocale(LC_ALL, "C");
  vek::CHostHarness harness;
  harness.CreateSingletons();
  harness.SetStateDir("");
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
