#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "EventCheck/EvictionNotice.h"
#include "EventCheck/LoginLine.h"
#include "EventCheck/PackedAddress.h"
#include "EventCheck/TextPool.h"
#include "IndexTable.h"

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
// reused). Records idle for kMaxIdleMs are dropped, and the idlest are
// evicted while more than the bound of connections (kMaxConnections unless
// made with another) are held or the addresses kept as text take more than
// kMaxTextBytes (a smaller bound, in proportion); neither counts anything. Evictions are
// told by TakeEvictionNotice: at the first, then at most once a minute while
// they go on.
//
// The records are found by number: the peer by its address's 16 bytes (see
// stPackedAddress; an address that is not its own printing by its text's id)
// and port, the processes by their ids, all in one open-addressing index.
// Creating and ending records allocates nothing once the records have been
// made.
//
// Not thread-safe: the owner calls it from one thread at a time, under its
// own lock.
class CLoginConnectionTracker {
 public:
  // At most `nMaxConnections` records (at least 1).
  explicit CLoginConnectionTracker(size_t nMaxConnections = kMaxConnections);
  CLoginConnectionTracker(const CLoginConnectionTracker&) = delete;
  CLoginConnectionTracker& operator=(const CLoginConnectionTracker&) = delete;

  // Takes one classified line at `nNowMs` on a monotonic clock, with sshd's
  // limit of `nMaxAuthTries` attempts per connection, and returns the
  // attempts it counts (0 for none; a successful login gives 1, which is
  // not an attempt). `bInvalidUser` tells of a connection line whether the
  // attempts are an invalid user's: the line says so, or sshd named the
  // user invalid earlier on the connection.
  int CountAttempts(const stLoginLine& line, int nMaxAuthTries, long nNowMs, bool& bInvalidUser);

  // True once after the calls that evicted records when a line about it is
  // due: `nSince` and `nTotal` get the evictions since the last such line
  // and in all, `nHeld` the records held. The owner logs it at level 2.
  bool TakeEvictionNotice(long& nSince, long& nTotal, size_t& nHeld);

  // The records held now.
  size_t GetConnectionCount() const { return m_nSize; }

  // One record as it is walked and taken back (for a saved state). nHalf is
  // the half of an attempt counted: 0 none, 1 its PAM failure, 2 its
  // keyboard-interactive failure. nLastMs is on the monotonic clock of
  // CountAttempts.
  struct stConnectionRecord {
    std::string strAddress;
    int nPort = -1;      // -1 until a line names it
    long nPid = -1;      // of sshd's (sshd-session's) process for it
    long nAuthPid = -1;  // of sshd-auth's
    int nCounted = 0;    // attempts counted
    bool bInvalidUser = false;
    int nHalf = 0;
    long nLastMs = 0;
  };
  // Calls `fn` with every record, the most recently touched first.
  void ForEach(const std::function<void(const stConnectionRecord&)>& fn) const;
  // Takes a record behind those held (as the least recently touched), so
  // that records taken in the order ForEach gives keep that order. False,
  // taking nothing, when kMaxConnections are held, the record has no
  // process id or a value no record can have, or a record held has its
  // peer or one of its process ids.
  bool InsertLast(const stConnectionRecord& record);

  // One record as a saved state keeps it: when its last line was taken is
  // wall time in milliseconds, which a restart does not reset.
  struct stSavedConnection {
    std::string strAddress;
    int nPort = -1;
    long nPid = -1;
    long nAuthPid = -1;
    int nCounted = 0;
    bool bInvalidUser = false;
    int nHalf = 0;  // as stConnectionRecord's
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
  // The most memory the addresses kept as text may take.
  static constexpr size_t kMaxTextBytes = 4u << 20;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The family of an address kept as text: its bytes hold its text's id.
  static constexpr uint8_t kTextFamily = 3;

  // The half of an attempt counted so far: its PAM failure or its
  // keyboard-interactive failure.
  enum Half : uint8_t { kNoHalf, kPamHalf, kKbdHalf };
  // What an entry of the index finds a record by; an entry's value is the
  // record's index times 4 plus this.
  enum KeyKind : uint32_t { kPeerKey = 0, kPidKey = 1, kAuthPidKey = 2 };

  struct stAddress {
    uint8_t eFamily = stPackedAddress::kNotPacked;  // kNotPacked: no record has it
    uint8_t bytes[16] = {};
  };
  struct stConnection {
    stAddress address;
    Half eHalf = kNoHalf;
    bool bInvalidUser = false;
    bool bUsed = false;
    int nPort = -1;
    int nCounted = 0;
    long nPid = -1;
    long nAuthPid = -1;
    long nLastMs = 0;
    uint32_t nNewer = kNone;  // towards the most recently touched
    uint32_t nOlder = kNone;
  };

  // The address of a line as records hold it; not packed when it is text
  // that no record holds.
  stAddress AddressOf(const std::string& strAddress) const;
  static bool SameAddress(const stAddress& left, const stAddress& right);
  static uint64_t PeerHash(const stAddress& address, int nPort);
  static uint64_t PidHash(long nPid);
  uint32_t FindPeer(const stAddress& address, int nPort) const;
  uint32_t FindPid(long nPid) const;
  // Makes the index find `nIndex` by the key, instead of any record it
  // found by it before.
  void SetKey(uint64_t nHash, uint32_t nFound, uint32_t nIndex, KeyKind eKind);

  // The record of the line's connection; a new one when `bCreate`, else
  // kNone when there is none. Drops the records the line shows to be over.
  uint32_t Find(const stLoginLine& line, long nPid, bool bCreate, long nNowMs);
  // A new record of the address, in no list yet; `address` is what
  // AddressOf gave for it.
  uint32_t Create(const std::string& strAddress, const stAddress& address);
  void Index(uint32_t nIndex);
  void Drop(uint32_t nIndex);
  void Expire(long nNowMs);
  // Evicts the idlest records but `nKeep` while the bounds are passed.
  void Evict(uint32_t nKeep, long nNowMs);
  void LinkNewest(uint32_t nIndex);
  void Unlink(uint32_t nIndex);

  std::vector<stConnection> m_vecConnections;  // free ones included
  std::vector<uint32_t> m_vecFree;
  size_t m_nSize = 0;
  const size_t m_nMaxConnections;
  const size_t m_nMaxTextBytes;
  uint32_t m_nNewest = kNone;
  uint32_t m_nOldest = kNone;
  CIndexTable m_index;
  CTextPool m_texts;  // the addresses kept as text
  CEvictionNotice m_evictions{60000};
  bool m_bNoticeDue = false;
  long m_nNoticeSince = 0;
  long m_nNoticeTotal = 0;
};
