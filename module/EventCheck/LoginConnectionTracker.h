#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "EventCheck/LoginLine.h"

// The sshd connections that are open before authentication, so that every
// attempt counts once: sshd writes every line of one connection from its
// processes for that connection, and names the peer's address and port in
// all but a PAM failure. A connection is found by its peer (address and
// port) and by the process ids its lines carry; one connection may log
// under two of them (sshd or sshd-session, and sshd-auth), each kept apart.
//
// CountAttempts says how many attempts a classified line counts:
// - a failure line counts its attempts (one, or those of a repeated
//   summary), except that a PAM failure and a keyboard-interactive failure
//   that follow each other on one connection are one attempt;
// - the limit of attempts reached raises the connection's count to sshd's
//   MaxAuthTries, and the attempts not counted yet count then;
// - a close before authentication that names the user counts one attempt
//   when none was counted on the connection; one without a user counts
//   none;
// - a successful login ends the connection and counts no attempt.
// A line without a process id, which no connection can be told by, counts
// as it says: a failure line its attempts, any other line none.
//
// A record ends with its connection's end (a close, a successful login), when
// a line of its peer comes from a new process of the same kind (the port was
// reused) or one of its process ids comes back with another peer (the id was
// reused); records idle for kMaxIdleMs, and the idlest beyond
// kMaxConnections, are dropped without counting anything.
//
// Not thread-safe: the owner calls it from one thread at a time, under its
// own lock.
class CLoginConnectionTracker {
 public:
  CLoginConnectionTracker() = default;
  CLoginConnectionTracker(const CLoginConnectionTracker&) = delete;
  CLoginConnectionTracker& operator=(const CLoginConnectionTracker&) = delete;

  // Takes one classified line at `nNowMs` on a monotonic clock, with sshd's
  // limit of `nMaxAuthTries` attempts per connection, and returns the
  // attempts it counts (0 for none; a successful login gives 1, which is
  // not an attempt). `bInvalidUser` tells of a connection line whether the
  // attempts are an invalid user's: the line says so, or sshd named the
  // user invalid earlier on the connection.
  int CountAttempts(const stLoginLine& line, int nMaxAuthTries, long nNowMs, bool& bInvalidUser);

  // The records held now.
  size_t GetConnectionCount() const { return m_listConnections.size(); }

  // One record as a saved state keeps it: when its last line was taken is
  // wall time in milliseconds, which a restart does not reset.
  struct stSavedConnection {
    std::string strAddress;
    int nPort = -1;
    long nPid = -1;
    long nAuthPid = -1;
    int nCounted = 0;
    bool bInvalidUser = false;
    int nHalf = 0;  // the half of an attempt counted: 0 none, 1 PAM, 2 keyboard-interactive
    long long nLastWallMs = 0;
  };
  // Appends the records held now to `vecConnections`, the most recently
  // touched first; a record's monotonic time plus `nWallMinusTickMs` is its
  // wall time.
  void Export(long long nWallMinusTickMs, std::vector<stSavedConnection>& vecConnections) const;
  // Takes saved records, in their order (the most recently touched first),
  // behind those held: `nNowMs` on the monotonic clock is `nNowWallMs` in
  // wall time. A record idle for more than kMaxIdleMs by then, one whose
  // peer or process id a held record has, one with a value no record can
  // have, and those beyond kMaxConnections are left out.
  void Import(const std::vector<stSavedConnection>& vecConnections, long nNowMs,
              long long nNowWallMs);

  static constexpr size_t kMaxConnections = 10000;
  // sshd gives up on a connection that has not authenticated after two
  // minutes unless told otherwise (LoginGraceTime); a record idle for ten
  // minutes leaves room for a longer grace time.
  static constexpr long kMaxIdleMs = 600000;

 private:
  // The half of an attempt counted so far: its PAM failure or its
  // keyboard-interactive failure.
  enum Half { kNoHalf, kPamHalf, kKbdHalf };

  struct stConnection {
    std::string strAddress;
    int nPort = -1;      // -1 until a line names it
    long nPid = -1;      // of sshd's (sshd-session's) process for it
    long nAuthPid = -1;  // of sshd-auth's
    int nCounted = 0;    // attempts counted
    bool bInvalidUser = false;
    Half eHalf = kNoHalf;
    long nLastMs = 0;
  };
  using Iterator = std::list<stConnection>::iterator;

  // The record of the line's connection; a new one when `bCreate`, else
  // end() when there is none. Drops the records the line shows to be over.
  Iterator Find(const stLoginLine& line, long nPid, bool bCreate, long nNowMs);
  const std::string& PeerKey(const std::string& strAddress, int nPort);
  void Index(Iterator it);
  void Drop(Iterator it);
  void Expire(long nNowMs);

  std::list<stConnection> m_listConnections;  // the most recently touched first
  std::unordered_map<std::string, Iterator> m_mapByPeer;
  std::unordered_map<long, Iterator> m_mapByPid;
  std::string m_strKey;  // PeerKey's, so a look-up allocates nothing
};
