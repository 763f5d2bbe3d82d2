/*
 * Installs callbacks on the harness that loop over the registered sinks. The message and notice
 * callbacks read the list through `this`, so this object must outlive them, while the optional
 * observers hold their own copies of the list of sinks that asked.
 */
#include "sinks/SinkFanOut.h"

void CSinkFanOut::Add(ICrackHostSink* pSink) { m_vecSinks.push_back(pSink); }

void CSinkFanOut::Connect(vek::CHostHarness& harness) {
  harness.SetMessageSink([this](const std::string& strType, const std::string& strBody) {
    for (ICrackHostSink* pSink : m_vecSinks) pSink->OnMessage(strType, strBody);
  });
  harness.SetNoticeSink([this](const std::string& strName, unsigned long nCode, bool, bool) {
    for (ICrackHostSink* pSink : m_vecSinks) pSink->OnNotice(strName, nCode);
  });
  // The sinks are asked once, here: if one of two wants attempts, the observer calls that one
  // alone, and if none does, no observer is set.
  std::vector<ICrackHostSink*> vecAttempts;
  std::vector<ICrackHostSink*> vecMissed;
  for (ICrackHostSink* pSink : m_vecSinks) {
    if (pSink->WantsLoginAttempts()) vecAttempts.push_back(pSink);
    if (pSink->WantsMissedLines()) vecMissed.push_back(pSink);
  }
  if (!vecAttempts.empty()) {
    harness.SetAttemptObserver([vecAttempts](const stLoginAttemptEvent& event) {
      for (ICrackHostSink* pSink : vecAttempts) pSink->OnLoginAttempt(event);
    });
  }
  if (!vecMissed.empty()) {
    harness.SetMissedLineObserver([vecMissed](const std::string& strMessage) {
      for (ICrackHostSink* pSink : vecMissed) pSink->OnMissedLine(strMessage);
    });
  }
}

void CSinkFanOut::Flush() {
  for (ICrackHostSink* pSink : m_vecSinks) pSink->Flush();
}

void CSinkFanOut::Stop() {
  for (ICrackHostSink* pSink : m_vecSinks) pSink->Stop();
}
