/*
 * Turns classified sshd lines into attempt counts by keeping one record for each connection still
 * open. CountAttempts drops idle records, lets Find pick, merge or create the line's record, then
 * counts by the kind of line and by what the record already counted. Records sit in a vector whose
 * freed slots are used again, in a list ordered by last touch, and in one index keyed by peer and
 * process ids. Create, LinkNewest, Index and Drop keep these in step, so a changed key field needs
 * Index afterwards. ForEach and InsertLast carry records out and back for a saved state.
 */
#include "EventCheck/LoginConnectionTracker.h"

#include <cstring>

#include "KeyHash.h"

namespace {

// The two lines that sshd writes for one keyboard-interactive attempt
// through PAM: the PAM module's failure and sshd's own.
const int kPamFailureSlot = 11;
const int kKbdFailureSlot = 13;

// Peer keys and process id keys share one index, so each kind is hashed with its own constant. A
// clash cannot yield a wrong record, as the lookups also compare the entry's kind and the record's
// fields.
const uint64_t kPeerSalt = 0x589965cc75374cc3ULL;
const uint64_t kPidSalt = 0x1d8e4e27c47d124fULL;

// The process id of sshd's tag as a number, or -1.
long PidNumber(const std::string& strPid) {
  // Ten digits give at most 9999999999, which a 64-bit long holds, so the sum below cannot
  // overflow there.
  if (strPid.empty() || strPid.size() > 10) return -1;
  long nPid = 0;
  for (char c : strPid) {
    // A sign is refused too, so -1 can stand for "no number" without meaning a real id.
    if (c < '0' || c > '9') return -1;
    nPid = nPid * 10 + (c - '0');
  }
  return nPid;
}

// A line that is no repeated summary has no positive count and stands for one attempt: 0 gives 1,
// 3 gives 3.
int AttemptsOf(const stLoginLine& line) { return line.nRepeatCount > 0 ? line.nRepeatCount : 1; }

}  // namespace

// The text bound uses the member initialised just before it, so the order of declaration in the
// class matters. The division comes first: 4194304 / 10000 is 419 bytes a record, so 100 records
// get 41900 bytes and the default 10000 get 4190000.
CLoginConnectionTracker::CLoginConnectionTracker(size_t nMaxConnections)
    : m_nMaxConnections(nMaxConnections > 0 ? nMaxConnections : 1),
      m_nMaxTextBytes(kMaxTextBytes / kMaxConnections * m_nMaxConnections) {}

int CLoginConnectionTracker::CountAttempts(const stLoginLine& line, int nMaxAuthTries, long nNowMs,
                                           bool& bInvalidUser) {
  // Set before any return, so that the caller has the line's own flag even when no record is
  // looked up.
  bInvalidUser = line.bInvalidUser;
  // A connection sshd refused before accepting it is none of its records.
  if (line.eKind == stLoginLine::kRefused) return 0;
  const long nPid = PidNumber(line.strPid);
  // With no record to consult, the kind alone decides. A connection line counts nothing here,
  // since its worth depends on what was counted before.
  if (nPid < 0) {
    return line.eKind == stLoginLine::kConnection || line.eKind == stLoginLine::kNone
               ? 0
               : AttemptsOf(line);
  }
  // Must come before Find, or a line could be joined to a long idle record whose process id or
  // port has since been reused.
  Expire(nNowMs);
  // The lines that may open a record are those that leave something to remember. kMaxTriesClosed
  // is among them though its record is dropped in the same call: a fresh record with nothing
  // counted makes the whole limit count.
  const bool bKeeps = line.eKind == stLoginLine::kFailed || line.eKind == stLoginLine::kInvalid ||
                      line.eEvent == stLoginLine::kUserNamed ||
                      line.eEvent == stLoginLine::kMaxTries ||
                      line.eEvent == stLoginLine::kMaxTriesClosed;
  const uint32_t nIndex = Find(line, nPid, bKeeps, nNowMs);
  if (nIndex == kNone) {
    // The connection's first line is its end.
    if (line.eKind == stLoginLine::kSuccess) return 1;
    // A close that names the user, with no earlier line on record, is the one sign of that
    // attempt.
    return line.eEvent == stLoginLine::kClosed ? 1 : 0;
  }
  // Taken after Find, because Find may grow the vector and move the records.
  stConnection& connection = m_vecConnections[nIndex];
  bInvalidUser = bInvalidUser || connection.bInvalidUser;
  int nAttempts = 0;
  switch (line.eKind) {
    case stLoginLine::kSuccess:
      Drop(nIndex);
      return 1;
    case stLoginLine::kFailed:
    case stLoginLine::kInvalid: {
      Half eHalf = kNoHalf;
      if (line.nSlot == kPamFailureSlot) eHalf = kPamHalf;
      if (line.nSlot == kKbdFailureSlot) eHalf = kKbdHalf;
      // A PAM failure counts 1 and is remembered; a keyboard-interactive failure right after it
      // counts 0 and clears the memory, so the next PAM failure counts 1 again. Either order pairs
      // up. Two failures of the same half in a row are two attempts.
      if (eHalf != kNoHalf && connection.eHalf != kNoHalf && connection.eHalf != eHalf) {
        connection.eHalf = kNoHalf;  // the other half of the attempt just counted
        return 0;
      }
      // A failure of another kind stores kNoHalf, so halves on either side of it are not paired.
      connection.eHalf = eHalf;
      if (line.eKind == stLoginLine::kInvalid) connection.bInvalidUser = true;
      nAttempts = AttemptsOf(line);
      break;
    }
    case stLoginLine::kConnection:
      // Any connection line parts the halves as well: a failure after it starts a new attempt.
      connection.eHalf = kNoHalf;
      switch (line.eEvent) {
        case stLoginLine::kUserNamed:
          connection.bInvalidUser = true;
          return 0;
        case stLoginLine::kClosed:
          // Worked out before Drop, which puts the slot on the free list.
          nAttempts = connection.nCounted == 0 ? 1 : 0;
          Drop(nIndex);
          return nAttempts;
        case stLoginLine::kMaxTries:
        case stLoginLine::kMaxTriesClosed:
          // With a limit of 6 and 2 counted this gives 4; with 6 or more counted it gives 0, not a
          // negative number. After kMaxTries the record stays with its count raised to 6, so a
          // close that follows adds nothing.
          nAttempts = nMaxAuthTries > connection.nCounted ? nMaxAuthTries - connection.nCounted : 0;
          if (line.eEvent == stLoginLine::kMaxTriesClosed) {
            Drop(nIndex);
            return nAttempts;
          }
          break;
        case stLoginLine::kClosedNoUser:
          Drop(nIndex);
          return 0;
        case stLoginLine::kNoEvent:
        case stLoginLine::kDropped:
        case stLoginLine::kPenalised:
        case stLoginLine::kPenaltyDeferred:
        case stLoginLine::kDropsNotLogged:
          return 0;
      }
      break;
    case stLoginLine::kNone:
    case stLoginLine::kRefused:
      return 0;
  }
  // Far below what an int holds: a connection ends after MaxAuthTries.
  connection.nCounted =
      connection.nCounted > 1000000 - nAttempts ? 1000000 : connection.nCounted + nAttempts;
  return nAttempts;
}

// Leaves the outputs untouched when it returns false. Taking the notice clears it, so one notice
// is told once.
bool CLoginConnectionTracker::TakeEvictionNotice(long& nSince, long& nTotal, size_t& nHeld) {
  if (!m_bNoticeDue) return false;
  m_bNoticeDue = false;
  nSince = m_nNoticeSince;
  nTotal = m_nNoticeTotal;
  nHeld = m_nSize;
  // The total is kept, as it runs on and Evict overwrites it with the newer figure.
  m_nNoticeSince = 0;
  return true;
}

// Finding records

CLoginConnectionTracker::stAddress CLoginConnectionTracker::AddressOf(
    const std::string& strAddress) const {
  stAddress address;
  stPackedAddress packed;
  if (PackAddress(strAddress, packed)) {
    address.eFamily = packed.eFamily;
    memcpy(address.bytes, packed.bytes, sizeof(address.bytes));
    return address;
  }
  // Looks the text up without holding it. An unknown text leaves the family kNotPacked, which
  // matches no record.
  const uint32_t nText = m_texts.Find(strAddress);
  if (nText != CTextPool::kNoText) {
    address.eFamily = kTextFamily;
    // The id fills the first bytes and the rest stay zero, so comparing and hashing all 16 bytes
    // works for texts too.
    memcpy(address.bytes, &nText, sizeof(nText));
  }
  return address;
}

bool CLoginConnectionTracker::SameAddress(const stAddress& left, const stAddress& right) {
  // Without the first test, two different unknown texts would be equal, both being all zeros.
  return left.eFamily != stPackedAddress::kNotPacked && left.eFamily == right.eFamily &&
         memcmp(left.bytes, right.bytes, sizeof(left.bytes)) == 0;
}

// Reads the 16 bytes as two numbers and mixes the family into the top byte, so that a text id and
// an IP address with the same bytes hash apart.
uint64_t CLoginConnectionTracker::PeerHash(const stAddress& address, int nPort) {
  uint64_t nLow;
  uint64_t nHigh;
  memcpy(&nLow, address.bytes, sizeof(nLow));
  memcpy(&nHigh, address.bytes + 8, sizeof(nHigh));
  return HashMix(nLow ^ HashSeed() ^ (static_cast<uint64_t>(address.eFamily) << 56),
                 nHigh ^ kPeerSalt ^ (static_cast<uint64_t>(static_cast<uint32_t>(nPort)) << 8));
}

uint64_t CLoginConnectionTracker::PidHash(long nPid) {
  return HashNumber(static_cast<uint64_t>(nPid), kPidSalt);
}

// Gives the index entry's value, not the record's number: 28 is record 7 found by peer, 29 the
// same record found by process id. Callers divide by 4.
uint32_t CLoginConnectionTracker::FindPeer(const stAddress& address, int nPort) const {
  if (address.eFamily == stPackedAddress::kNotPacked) return kNone;
  return m_index.Find(PeerHash(address, nPort), [&](uint32_t nValue) {
    const stConnection& connection = m_vecConnections[nValue / 4];
    return nValue % 4 == kPeerKey && connection.nPort == nPort &&
           SameAddress(connection.address, address);
  });
}

// Looks for the id in both roles at once, since a line may come from either process of a
// connection.
uint32_t CLoginConnectionTracker::FindPid(long nPid) const {
  return m_index.Find(PidHash(nPid), [&](uint32_t nValue) {
    const stConnection& connection = m_vecConnections[nValue / 4];
    return (nValue % 4 == kPidKey && connection.nPid == nPid) ||
           (nValue % 4 == kAuthPidKey && connection.nAuthPid == nPid);
  });
}

// `nFound` is what FindPeer or FindPid gave for this same key. An entry that already leads to the
// record stays, even if it is of the other process kind; one that leads to another record gives
// way.
void CLoginConnectionTracker::SetKey(uint64_t nHash, uint32_t nFound, uint32_t nIndex,
                                     KeyKind eKind) {
  if (nFound != kNone) {
    if (nFound / 4 == nIndex) return;
    m_index.Erase(nHash, nFound);
  }
  m_index.Insert(nHash, nIndex * 4 + eKind);
}

// Searches by process id and, when the line names a port, by peer. Each hit is tested for reuse
// first, so that the merge below joins just records of one living connection.
uint32_t CLoginConnectionTracker::Find(const stLoginLine& line, long nPid, bool bCreate,
                                       long nNowMs) {
  const stAddress address = AddressOf(line.strAddress);
  uint32_t nByPid = kNone;
  const uint32_t nPidValue = FindPid(nPid);
  if (nPidValue != kNone) {
    nByPid = nPidValue / 4;
    const stConnection& connection = m_vecConnections[nByPid];
    // A port unknown on either side does not speak against the match, as with a PAM failure, but
    // the address must agree.
    const bool bSamePeer =
        SameAddress(connection.address, address) &&
        (line.nPeerPort < 0 || connection.nPort < 0 || connection.nPort == line.nPeerPort);
    if (!bSamePeer) {
      Drop(nByPid);  // the id was reused: that connection is over
      nByPid = kNone;
    }
  }
  // A text address whose last record went just now is held by none, and the
  // search by peer finds nothing, as it should.
  uint32_t nByPeer = kNone;
  if (line.nPeerPort >= 0) {
    const uint32_t nPeerValue = FindPeer(address, line.nPeerPort);
    if (nPeerValue != kNone) nByPeer = nPeerValue / 4;
  }
  if (nByPeer != kNone && nByPeer != nByPid) {
    const stConnection& connection = m_vecConnections[nByPeer];
    // Ids are compared within one role. A record with nPid 310 and no nAuthPid, met by a line of
    // sshd-auth's process 311, is not a reused port: it gains 311 as its second id.
    const long nKnown = line.bAuthProcess ? connection.nAuthPid : connection.nPid;
    if (nKnown >= 0 && nKnown != nPid) {
      Drop(nByPeer);  // the port was reused: that connection is over
      nByPeer = kNone;
    }
  }
  bool bChanged = false;
  if (nByPeer != kNone && nByPid != kNone && nByPeer != nByPid) {
    // Lines without the port under one process of the connection, the
    // others under another: one connection.
    stConnection& peer = m_vecConnections[nByPeer];
    const stConnection& other = m_vecConnections[nByPid];
    // The record found by peer survives, because it knows the port. Each line was counted on one
    // of the two, so the counts add up: 1 and 2 give 3.
    peer.nCounted += other.nCounted;
    peer.bInvalidUser = peer.bInvalidUser || other.bInvalidUser;
    if (peer.eHalf == kNoHalf) peer.eHalf = other.eHalf;
    if (peer.nPid < 0) peer.nPid = other.nPid;
    if (peer.nAuthPid < 0) peer.nAuthPid = other.nAuthPid;
    // Drop also takes the other record's ids out of the index; bChanged has Index enter them again
    // for the survivor.
    Drop(nByPid);
    nByPid = kNone;
    bChanged = true;
  }
  uint32_t nIndex = nByPeer != kNone ? nByPeer : nByPid;
  if (nIndex == kNone) {
    if (!bCreate) return kNone;
    // Create gets the text as well, because `address` may have no text id yet, or one that a Drop
    // above has released.
    nIndex = Create(line.strAddress, address);
    // Must be linked before Evict, which walks the list and steps over this record.
    LinkNewest(nIndex);
    bChanged = true;
    Evict(nIndex, nNowMs);
  } else {
    // Moving the record to the front keeps the list in order of nLastMs, on which Expire relies.
    Unlink(nIndex);
    LinkNewest(nIndex);
  }
  stConnection& connection = m_vecConnections[nIndex];
  connection.nLastMs = nNowMs;
  if (connection.nPort < 0 && line.nPeerPort >= 0) {
    connection.nPort = line.nPeerPort;
    bChanged = true;
  }
  long& nKnown = line.bAuthProcess ? connection.nAuthPid : connection.nPid;
  if (nKnown < 0) {
    nKnown = nPid;
    bChanged = true;
  }
  // Most lines change no key field, and the index is then left alone.
  if (bChanged) Index(nIndex);
  return nIndex;
}

// Keeping records

uint32_t CLoginConnectionTracker::Create(const std::string& strAddress, const stAddress& address) {
  uint32_t nIndex = 0;
  if (!m_vecFree.empty()) {
    nIndex = m_vecFree.back();
    m_vecFree.pop_back();
  } else {
    nIndex = static_cast<uint32_t>(m_vecConnections.size());
    // May move every record, so a reference taken before Create must not be used after it.
    m_vecConnections.emplace_back();
  }
  stConnection& connection = m_vecConnections[nIndex];
  // A reused slot still has its last owner's ids, port and count; this clears them.
  connection = stConnection();
  connection.bUsed = true;
  if (address.eFamily == stPackedAddress::kIpv4 || address.eFamily == stPackedAddress::kIpv6) {
    connection.address = address;
  } else {
    // One Hold for each record, matched by the Release in Drop.
    const uint32_t nText = m_texts.Hold(strAddress);
    connection.address.eFamily = kTextFamily;
    memcpy(connection.address.bytes, &nText, sizeof(nText));
  }
  ++m_nSize;
  return nIndex;
}

// Enters the record under each key it has and skips those still -1. A key that led to another
// record leads to this one afterwards.
void CLoginConnectionTracker::Index(uint32_t nIndex) {
  const stConnection& connection = m_vecConnections[nIndex];
  if (connection.nPort >= 0) {
    SetKey(PeerHash(connection.address, connection.nPort),
           FindPeer(connection.address, connection.nPort), nIndex, kPeerKey);
  }
  if (connection.nPid >= 0) {
    SetKey(PidHash(connection.nPid), FindPid(connection.nPid), nIndex, kPidKey);
  }
  if (connection.nAuthPid >= 0) {
    SetKey(PidHash(connection.nAuthPid), FindPid(connection.nAuthPid), nIndex, kAuthPidKey);
  }
}

// The record's fields must still be as they were indexed, since the hashes are worked out from
// them again. Erase is given the entry's value too, such as 28 for record 7 by peer, so another
// record's entry under the same key stays.
void CLoginConnectionTracker::Drop(uint32_t nIndex) {
  stConnection& connection = m_vecConnections[nIndex];
  // An entry that another record took over since is that record's.
  if (connection.nPort >= 0) {
    m_index.Erase(PeerHash(connection.address, connection.nPort), nIndex * 4 + kPeerKey);
  }
  if (connection.nPid >= 0) m_index.Erase(PidHash(connection.nPid), nIndex * 4 + kPidKey);
  if (connection.nAuthPid >= 0) {
    m_index.Erase(PidHash(connection.nAuthPid), nIndex * 4 + kAuthPidKey);
  }
  if (connection.address.eFamily == kTextFamily) {
    uint32_t nText;
    memcpy(&nText, connection.address.bytes, sizeof(nText));
    m_texts.Release(nText);
  }
  Unlink(nIndex);
  connection.bUsed = false;
  m_vecFree.push_back(nIndex);
  --m_nSize;
}

void CLoginConnectionTracker::Expire(long nNowMs) {
  // Stops at the first record young enough, as those after it were touched later. Idle for exactly
  // kMaxIdleMs still stays.
  while (m_nOldest != kNone && nNowMs - m_vecConnections[m_nOldest].nLastMs > kMaxIdleMs) {
    Drop(m_nOldest);
  }
}

void CLoginConnectionTracker::Evict(uint32_t nKeep, long nNowMs) {
  long nEvicted = 0;
  while (m_nSize > m_nMaxConnections || m_texts.GetBytes() > m_nMaxTextBytes) {
    uint32_t nVictim = m_nOldest;
    // The caller goes on using nKeep, so the next older-to-newer neighbour goes instead. When
    // nKeep is alone the loop ends, even if its text is over the bound.
    if (nVictim == nKeep) nVictim = m_vecConnections[nVictim].nNewer;
    if (nVictim == kNone) break;
    Drop(nVictim);
    ++nEvicted;
  }
  long nSince = 0;
  long nTotal = 0;
  if (m_evictions.Note(nEvicted, nNowMs, nSince, nTotal)) {
    m_bNoticeDue = true;
    // Added up rather than set, so a notice not yet taken loses nothing: 3 and then 5 are told as
    // 8.
    m_nNoticeSince += nSince;
    m_nNoticeTotal = nTotal;
  }
}

void CLoginConnectionTracker::LinkNewest(uint32_t nIndex) {
  stConnection& connection = m_vecConnections[nIndex];
  connection.nOlder = m_nNewest;
  connection.nNewer = kNone;
  if (m_nNewest != kNone) {
    m_vecConnections[m_nNewest].nNewer = nIndex;
  } else {
    // The list was empty, so the record is its oldest end as well.
    m_nOldest = nIndex;
  }
  m_nNewest = nIndex;
}

// The record must be in the list. With both links kNone it would be taken for the sole member, and
// both ends of the list would be cleared.
void CLoginConnectionTracker::Unlink(uint32_t nIndex) {
  stConnection& connection = m_vecConnections[nIndex];
  if (connection.nNewer != kNone) {
    m_vecConnections[connection.nNewer].nOlder = connection.nOlder;
  } else {
    m_nNewest = connection.nOlder;
  }
  if (connection.nOlder != kNone) {
    m_vecConnections[connection.nOlder].nNewer = connection.nNewer;
  } else {
    m_nOldest = connection.nNewer;
  }
  connection.nNewer = connection.nOlder = kNone;
}

// Walking and taking back

void CLoginConnectionTracker::ForEach(
    const std::function<void(const stConnectionRecord&)>& fn) const {
  // One object serves all calls, so `fn` must copy what it wants to keep.
  stConnectionRecord record;
  // The link is read after `fn` returns, so `fn` must not drop records.
  for (uint32_t nIndex = m_nNewest; nIndex != kNone; nIndex = m_vecConnections[nIndex].nOlder) {
    const stConnection& connection = m_vecConnections[nIndex];
    if (connection.address.eFamily == kTextFamily) {
      uint32_t nText;
      memcpy(&nText, connection.address.bytes, sizeof(nText));
      record.strAddress = m_texts.Text(nText);
    } else {
      stPackedAddress packed;
      // Create stores either a packed IP address or a text id, so the family here is one that
      // RenderAddress can print.
      packed.eFamily = static_cast<stPackedAddress::Family>(connection.address.eFamily);
      memcpy(packed.bytes, connection.address.bytes, sizeof(packed.bytes));
      RenderAddress(packed, record.strAddress);
    }
    record.nPort = connection.nPort;
    record.nPid = connection.nPid;
    record.nAuthPid = connection.nAuthPid;
    record.nCounted = connection.nCounted;
    record.bInvalidUser = connection.bInvalidUser;
    record.nHalf = connection.eHalf;
    record.nLastMs = connection.nLastMs;
    fn(record);
  }
}

bool CLoginConnectionTracker::InsertLast(const stConnectionRecord& record) {
  // A record without any process id is refused, as is a half outside the enum, which the cast
  // below relies on.
  if (m_nSize >= m_nMaxConnections || record.strAddress.empty() || record.nPort < -1 ||
      record.nPort > 65535 || record.nPid < -1 || record.nAuthPid < -1 ||
      (record.nPid < 0 && record.nAuthPid < 0) || record.nCounted < 0 || record.nHalf < kNoHalf ||
      record.nHalf > kKbdHalf) {
    return false;
  }
  // Held records win: they come from newer lines than a saved state, so a clash is refused instead
  // of taking over the key.
  if ((record.nPort >= 0 && FindPeer(AddressOf(record.strAddress), record.nPort) != kNone) ||
      (record.nPid >= 0 && FindPid(record.nPid) != kNone) ||
      (record.nAuthPid >= 0 && FindPid(record.nAuthPid) != kNone)) {
    return false;
  }
  const uint32_t nIndex = Create(record.strAddress, AddressOf(record.strAddress));
  stConnection& connection = m_vecConnections[nIndex];
  connection.nPort = record.nPort;
  connection.nPid = record.nPid;
  connection.nAuthPid = record.nAuthPid;
  connection.nCounted = record.nCounted;
  connection.bInvalidUser = record.bInvalidUser;
  connection.eHalf = static_cast<Half>(record.nHalf);
  connection.nLastMs = record.nLastMs;
  // Behind every record held: the least recently touched.
  connection.nNewer = m_nOldest;
  connection.nOlder = kNone;
  if (m_nOldest != kNone) {
    m_vecConnections[m_nOldest].nOlder = nIndex;
  } else {
    m_nNewest = nIndex;
  }
  m_nOldest = nIndex;
  Index(nIndex);
  // Checked once the record is linked and indexed, because Drop undoes both. The newcomer goes,
  // not a held record, as it is the idlest.
  if (m_texts.GetBytes() > m_nMaxTextBytes) {
    Drop(nIndex);
    return false;
  }
  return true;
}

void CLoginConnectionTracker::Export(long long nWallMinusTickMs,
                                     std::vector<stSavedConnection>& vecConnections) const {
  vecConnections.reserve(vecConnections.size() + m_nSize);
  ForEach([&vecConnections, nWallMinusTickMs](const stConnectionRecord& record) {
    stSavedConnection saved;
    saved.strAddress = record.strAddress;
    saved.nPort = record.nPort;
    saved.nPid = record.nPid;
    saved.nAuthPid = record.nAuthPid;
    saved.nCounted = record.nCounted;
    saved.bInvalidUser = record.bInvalidUser;
    saved.nHalf = record.nHalf;
    // With an offset of 1000000, a record last touched at tick 5000 is saved as 1005000.
    saved.nLastWallMs = record.nLastMs + nWallMinusTickMs;
    vecConnections.push_back(std::move(saved));
  });
}

void CLoginConnectionTracker::Import(const std::vector<stSavedConnection>& vecConnections,
                                     long nNowMs, long long nNowWallMs) {
  for (const stSavedConnection& saved : vecConnections) {
    // The saved records come most recently touched first, so those cut off here are the idlest.
    if (m_nSize >= m_nMaxConnections) break;
    long long nIdleMs = nNowWallMs - saved.nLastWallMs;
    if (nIdleMs < 0) nIdleMs = 0;  // the clock went back
    if (nIdleMs > kMaxIdleMs) continue;
    stConnectionRecord record;
    record.strAddress = saved.strAddress;
    record.nPort = saved.nPort;
    record.nPid = saved.nPid;
    record.nAuthPid = saved.nAuthPid;
    record.nCounted = saved.nCounted;
    record.bInvalidUser = saved.bInvalidUser;
    record.nHalf = saved.nHalf;
    // Idle time carries over: 20000 ms idle at tick 50000 gives 30000. Soon after a restart the
    // result may be negative, which the subtraction in Expire copes with. The cast is sound
    // because the idle time is at most kMaxIdleMs.
    record.nLastMs = nNowMs - static_cast<long>(nIdleMs);
    // A refused record is passed over and the rest are still tried.
    InsertLast(record);
  }
}
