#pragma once

#include <vector>

#include "vek/HostHarness.h"
#include "sinks/CrackHostSink.h"

// Passes every call of the harness's sinks (messages, notices, login
// attempts) and every Flush and Stop to each registered ICrackHostSink, in
// the order of registration; see ICrackHostSink for what comes on which
// thread. Sinks are added first, then the fan-out is connected once before
// the module starts; the list is then only read, so a call takes no lock of
// the fan-out's own. The sinks must outlive the connection, which the
// harness's Restore ends.
class CSinkFanOut {
 public:
  CSinkFanOut() = default;
  CSinkFanOut(const CSinkFanOut&) = delete;
  CSinkFanOut& operator=(const CSinkFanOut&) = delete;

  // Registers `pSink`, which is not owned. Before Connect only, on the
  // thread that connects.
  void Add(ICrackHostSink* pSink);

  // Makes the message sink, the notice sink and, when a sink wants login
  // attempts, the attempt observer of `harness` call the sinks. Once.
  void Connect(vek::CHostHarness& harness);

  // Each sink's Flush. Any thread, once connected.
  void Flush();
  // Each sink's Stop. The main thread, once the module has stopped.
  void Stop();

 private:
  std::vector<ICrackHostSink*> m_vecSinks;  // fixed once connected
};
