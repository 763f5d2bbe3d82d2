/*
 * Sets up the simulated host in the order its parts need: private root, singletons, simulated
 * processes and sinks, then the reporting singleton. A private root that cannot be made ends the
 * process.
 */
#include "bench/BenchHost.h"

#include <cstdio>
#include <cstdlib>

#include "CrackProtocolSender.h"

CBenchHost::CBenchHost() {
  std::string strError;
  if (!m_harness.MakePrivateRoot("crackbench", strError)) {
    fprintf(stderr, "%s\n", strError.c_str());
    abort();
  }
  m_harness.CreateSingletons();
  m_harness.SetProcessList(vek::CHostHarness::SyslogHostProcesses());
  m_harness.SetFileWriters(vek::CHostHarness::SyslogHostWriters());
  m_harness.SetStateDir("");  // nothing kept from one run to the next
  m_harness.SetLogSink([this](int, const std::string&, int, const std::string&) { ++m_nLogLines; },
                       vek::VEK_LOG_INFO);
  m_harness.SetMessageSink([this](const std::string&, const std::string&) { ++m_nMessages; });
  m_harness.SetNoticeSink([](const std::string&, unsigned long, bool, bool) {});
  CSingleton<CCrackProtocolSender>::NewInstance();
}

// The destructor body runs before members are destroyed, so the singleton goes while m_harness
// still exists.
CBenchHost::~CBenchHost() { CSingleton<CCrackProtocolSender>::RemoveInstance(); }
