#pragma once

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "ReplayInput.h"
#include "sinks/CrackHostSink.h"

// What a replayed log held, from the messages the module sent: login
// attempts, addresses, warnings by type and the addresses that failed most.
// OnMessage is safe from any thread; the rest is called from the main
// thread once the module has stopped. The sink of replay's summary (see
// ICrackHostSink).
class CReplaySummary : public ICrackHostSink {
 public:
  // With `bDetailed` false only whether any login was recognised is kept,
  // which costs no parsing.
  explicit CReplaySummary(bool bDetailed) : m_bDetailed(bDetailed) {}
  CReplaySummary(const CReplaySummary&) = delete;
  CReplaySummary& operator=(const CReplaySummary&) = delete;

  // Takes one message the module sent.
  void OnMessage(const std::string& strType, const std::string& strBody) override EXCLUDES(m_lock);

  // True once a login record or a warning came: the module recognised at
  // least one sshd login.
  bool AnyLoginRecognised() const { return m_bAnyLogin.load(); }

  // The summary for a person, several lines, the `nTop` addresses with the
  // most failed attempts in a table. Needs `bDetailed`.
  std::string Render(long long nLinesRead, const stInputHints& hints, size_t nTop) const
      EXCLUDES(m_lock);

  // One line telling why no login may have been recognised in `nLinesRead`
  // lines that looked like `hints`; `bTimeChecked` when login_check_time
  // was on.
  static std::string NothingReason(long long nLinesRead, const stInputHints& hints,
                                   bool bTimeChecked);

 private:
  // What the messages said about one source address.
  struct stAddress {
    long long nFailed = 0;
    long long nSucceeded = 0;
    std::set<std::string> setUsers;  // users of failed attempts, at most kMaxUsers
    bool bUsersCapped = false;
    long long nFirstKey = -1;  // ordering key of strFirst; -1: no time seen
    long long nLastKey = -1;
    std::string strFirst, strLast;
    bool bBrokeIn = false;  // an SSHCRACKOK came for the address
    std::string strBrokeInUser;
  };
  static const size_t kMaxUsers = 1000;

  static void SeeTime(stAddress& address, const std::string& strTime);

  const bool m_bDetailed;
  std::atomic<bool> m_bAnyLogin{false};
  mutable vek::CMutexUtil m_lock;
  long long m_nFailed GUARDED_BY(m_lock) = 0;
  long long m_nSucceeded GUARDED_BY(m_lock) = 0;
  std::map<std::string, long long> m_mapWarnings GUARDED_BY(m_lock);
  std::unordered_map<std::string, stAddress> m_mapAddresses GUARDED_BY(m_lock);
};
