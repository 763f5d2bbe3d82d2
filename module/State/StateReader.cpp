/*
 * Decodes a saved detector state and hands it over only when the whole file holds up. Read fetches
 * the bytes through CStateDir and passes them to Decode, which checks magic, version, length and
 * checksum in that order and then walks the records. Each body is read through CBodyReader in
 * exactly the order in which CStateWriter::Encode put the fields, so a field added on one side
 * must be added at the same place on the other. Nothing in a body names its fields: a changed
 * order would be read as wrong values or refused as corrupt.
 */
#include "State/StateReader.h"

#include <climits>
#include <cstring>
#include <vector>

#include "vek/StateDir.h"
#include "State/StateCoding.h"
#include "State/StateFormat.h"

namespace {

using namespace crack_state;

// The longest text of any one field: paths, cursors, user names and keys
// are far shorter.
const uint64_t kMaxFieldBytes = 1 << 20;
// Bounds the field count before a vector is sized from it, so a damaged count cannot ask for a
// huge allocation.
const size_t kMaxKeyFields = CLoginKey::kMaxFields;

// Reads the fields of one record's body, in order; any field that is not
// there, or out of its range, spoils the whole body.
class CBodyReader {
 public:
  // Keeps a reference, not a copy: the body must outlive the reader.
  explicit CBodyReader(const std::string& strBody) : m_strBody(strBody) {}

  // A failure sticks: once one read fails, the later ones return at once and leave their targets
  // alone. Callers can therefore read all fields in a row and ask Done() once, as long as they use
  // no value before that.
  bool Text(std::string& strValue, size_t nMax = kMaxFieldBytes) {
    if (!m_bOk) return false;
    m_bOk = GetString(m_strBody, m_nPos, strValue) && strValue.size() <= nMax;
    return m_bOk;
  }
  bool Unsigned(uint64_t& nValue, uint64_t nMax) {
    if (!m_bOk) return false;
    m_bOk = GetVarint(m_strBody, m_nPos, nValue) && nValue <= nMax;
    return m_bOk;
  }
  bool Signed(int64_t& nValue, int64_t nMin, int64_t nMax) {
    if (!m_bOk) return false;
    m_bOk = GetSigned(m_strBody, m_nPos, nValue) && nValue >= nMin && nValue <= nMax;
    return m_bOk;
  }
  // True when every field was read and nothing is left over.
  bool Done() const { return m_bOk && m_nPos == m_strBody.size(); }

 private:
  const std::string& m_strBody;
  size_t m_nPos = 0;
  bool m_bOk = true;
};

// Fills `file` in place, so its strings may be set even when this returns false; the caller must
// then drop the entry. Both paths must be absolute, but the rotated one may be empty.
bool ReadFile(const std::string& strBody, stDetectorState::stFile& file) {
  CBodyReader body(strBody);
  uint64_t nFlags = 0;
  uint64_t nDevice = 0;
  uint64_t nInode = 0;
  uint64_t nOffset = 0;
  body.Text(file.strPath, 4096);
  body.Unsigned(nFlags, 1);
  body.Unsigned(nDevice, ULONG_MAX);
  body.Unsigned(nInode, ULONG_MAX);
  // The bound is that of a signed long, so the cast below cannot turn a large offset into a
  // negative one.
  body.Unsigned(nOffset, LONG_MAX);
  body.Text(file.strTail, 64);
  body.Text(file.strRotatedPath, 4096);
  if (!body.Done() || file.strPath.empty() || file.strPath[0] != '/' ||
      (!file.strRotatedPath.empty() && file.strRotatedPath[0] != '/')) {
    return false;
  }
  file.bIdentity = nFlags == 1;
  file.nDevice = static_cast<unsigned long>(nDevice);
  file.nInode = static_cast<unsigned long>(nInode);
  file.nOffset = static_cast<long>(nOffset);
  return true;
}

// `bRaw` picks the accepted field counts and flags. The numbers and flags of `entry.second` are
// set only after the body and the key have both been accepted.
bool ReadMerged(const std::string& strBody, bool bRaw, std::pair<CLoginKey, stLoginInfo>& entry) {
  CBodyReader body(strBody);
  uint64_t nFields = 0;
  // Returns at once instead of waiting for Done(), because the count decides how many strings
  // follow.
  if (!body.Unsigned(nFields, kMaxKeyFields)) return false;
  // A login key has 4 fields, 5 with the host of origin; a raw one 7, 8
  // with a fingerprint, 9 with the host (after an empty fingerprint when
  // there is none).
  if (bRaw ? (nFields < CLoginKey::kRawFingerprint || nFields > CLoginKey::kRawHost + 1)
           : (nFields < CLoginKey::kLoginPort + 1 || nFields > CLoginKey::kLoginHost + 1)) {
    return false;
  }
  std::vector<std::string> vecFields(static_cast<size_t>(nFields));
  for (std::string& strField : vecFields) body.Text(strField);
  int64_t nCount = 0;
  uint64_t nFlags = 0;
  stLoginInfo& info = entry.second;
  body.Signed(nCount, 1, INT32_MAX);
  body.Text(info.m_strPid);
  body.Text(info.m_strTime);
  body.Text(info.m_strSrcPort);
  body.Text(info.m_strPortList);
  body.Text(info.m_strFingerprint);
  // Bit 1 is success and bit 2 an invalid user, so a raw entry may hold 0 to 3, and 3 sets both.
  // For a login entry the bound is 0: any flag set there spoils the record.
  body.Unsigned(nFlags, bRaw ? 3 : 0);
  if (!body.Done()) return false;
  if (!CLoginKey::FromFields(vecFields, entry.first)) return false;
  info.m_nCount = static_cast<int>(nCount);
  info.m_bSuccess = (nFlags & 1) != 0;
  info.m_bInvalidUser = (nFlags & 2) != 0;
  return true;
}

bool ReadAddress(const std::string& strBody, std::pair<std::string, CLoginEvent>& record) {
  CBodyReader body(strBody);
  uint64_t nCount = 0;
  uint64_t nTotal = 0;
  int64_t nTime = 0;
  body.Text(record.first, 256);
  body.Text(record.second.m_strUser);
  body.Unsigned(nCount, LONG_MAX);
  body.Unsigned(nTotal, LONG_MAX);
  body.Signed(nTime, 0, INT64_MAX);
  // An address record needs an address and a count of at least 1; a total of 0 is accepted.
  if (!body.Done() || record.first.empty() || nCount < 1) return false;
  record.second.m_nCount = static_cast<long>(nCount);
  record.second.m_nTotal = static_cast<long>(nTotal);
  record.second.m_tLastTime = static_cast<time_t>(nTime);
  return true;
}

bool ReadConnection(const std::string& strBody,
                    CLoginConnectionTracker::stSavedConnection& connection) {
  CBodyReader body(strBody);
  int64_t nPort = 0;
  int64_t nPid = 0;
  int64_t nAuthPid = 0;
  uint64_t nCounted = 0;
  uint64_t nFlags = 0;
  uint64_t nHalf = 0;
  int64_t nLast = 0;
  body.Text(connection.strAddress, 256);
  // The lower bound of -1 lets the port and both pids be stored as -1, which is why they are
  // signed fields; -2 spoils the record.
  body.Signed(nPort, -1, 65535);
  body.Signed(nPid, -1, LONG_MAX);
  body.Signed(nAuthPid, -1, LONG_MAX);
  body.Unsigned(nCounted, 1000000);
  body.Unsigned(nFlags, 1);
  body.Unsigned(nHalf, 2);
  // Spans the whole type, so only a field that cannot be read fails here.
  body.Signed(nLast, INT64_MIN, INT64_MAX);
  if (!body.Done() || connection.strAddress.empty()) return false;
  connection.nPort = static_cast<int>(nPort);
  connection.nPid = static_cast<long>(nPid);
  connection.nAuthPid = static_cast<long>(nAuthPid);
  connection.nCounted = static_cast<int>(nCounted);
  connection.bInvalidUser = nFlags == 1;
  connection.nHalf = static_cast<int>(nHalf);
  connection.nLastWallMs = nLast;
  return true;
}

CStateReader::Result Corrupt(const std::string& strWhy, std::string& strError) {
  strError = strWhy;
  return CStateReader::kCorrupt;
}

}  // namespace

CStateReader::Result CStateReader::Read(const std::string& strName, stDetectorState& state,
                                        std::string& strError) {
  // Cleared first, so that the returns before Decode also leave the caller with an empty state.
  state = stDetectorState();
  std::string strBytes;
  switch (vek::CStateDir::ReadFile(strName, static_cast<long>(kMaxFileBytes), strBytes, strError)) {
    case vek::CStateDir::kMissing:
      strError = "no state file";
      return kMissing;
    case vek::CStateDir::kFailed:
      // strError goes back as ReadFile left it.
      return kUnreadable;
    case vek::CStateDir::kRead:
      break;
  }
  return Decode(strBytes, state, strError);
}

CStateReader::Result CStateReader::Decode(const std::string& strBytes, stDetectorState& state,
                                          std::string& strError) {
  state = stDetectorState();
  // Compares only as many bytes as there are. A file that ends inside a correct magic is thus not
  // called foreign, and an empty one compares zero bytes and goes on to the header.
  const size_t nMagic = strBytes.size() < kMagicSize ? strBytes.size() : kMagicSize;
  if (memcmp(strBytes.data(), kMagic, nMagic) != 0) {
    strError = "not a state file";
    return kForeign;
  }
  size_t nPos = kMagicSize;
  uint32_t nVersion = 0;
  uint32_t nLength = 0;
  uint32_t nCrc = 0;
  if (!GetFixed32(strBytes, nPos, nVersion)) {
    strError = "cut short in its header";
    return kTruncated;
  }
  // Checked before the length and checksum are read, so a file of another version is reported as
  // that, whatever follows its version number.
  if (nVersion != kVersion) {
    strError = "version " + std::to_string(nVersion) + ", not " + std::to_string(kVersion);
    return kOtherVersion;
  }
  if (!GetFixed32(strBytes, nPos, nLength) || !GetFixed32(strBytes, nPos, nCrc)) {
    strError = "cut short in its header";
    return kTruncated;
  }
  // With a length of 100, 60 bytes after the header are a truncated file and 101 a corrupt one.
  // Subtracting from the size avoids adding to a length that comes from the file.
  if (strBytes.size() - kHeaderSize < nLength) {
    strError = "cut short: " + std::to_string(strBytes.size()) + " of " +
               std::to_string(kHeaderSize + nLength) + " bytes";
    return kTruncated;
  }
  if (strBytes.size() - kHeaderSize > nLength) return Corrupt("bytes past its end", strError);
  // The checksum covers the payload alone; the header fields are checked by the steps above.
  if (Crc32(strBytes.data() + kHeaderSize, nLength) != nCrc) {
    return Corrupt("checksum mismatch", strError);
  }

  // Records collect here and are moved to `state` only at the end, so a bad last record cannot
  // leave the caller with the ones before it.
  stDetectorState read;
  bool bJournal = false;
  // Each record is one tag byte and a string that holds its body. An empty payload has no records
  // and gives an empty state with kRead.
  while (nPos < strBytes.size()) {
    const unsigned char nTag = static_cast<unsigned char>(strBytes[nPos++]);
    std::string strBody;
    if (!GetString(strBytes, nPos, strBody)) return Corrupt("a record is cut", strError);
    bool bOk = false;
    switch (nTag) {
      case kFile:
        read.vecFiles.emplace_back();
        bOk = ReadFile(strBody, read.vecFiles.back());
        break;
      case kJournal: {
        CBodyReader body(strBody);
        body.Text(read.strJournalCursor, 4096);
        // A second journal record is refused, since it would replace the cursor of the first.
        bOk = !bJournal && body.Done() && !read.strJournalCursor.empty();
        bJournal = true;
        break;
      }
      case kLogin:
      case kRawLogin: {
        auto& vecEntries = nTag == kLogin ? read.vecLogins : read.vecRawLogins;
        vecEntries.emplace_back();
        bOk = ReadMerged(strBody, nTag == kRawLogin, vecEntries.back());
        break;
      }
      case kFailed:
      case kInvalid: {
        auto& vecRecords = nTag == kFailed ? read.vecFailed : read.vecInvalid;
        vecRecords.emplace_back();
        bOk = ReadAddress(strBody, vecRecords.back());
        break;
      }
      case kConnection:
        read.vecConnections.emplace_back();
        bOk = ReadConnection(strBody, read.vecConnections.back());
        break;
      case kSlowRecord: {
        CBodyReader body(strBody);
        uint64_t nKey = 0;
        uint64_t nRecord = 0;
        body.Unsigned(nKey, UINT64_MAX);
        body.Unsigned(nRecord, UINT64_MAX);
        // A key of 0 marks the record as bad, so it is never added.
        bOk = body.Done() && nKey != 0;
        if (bOk) read.vecSlowRecords.emplace_back(nKey, nRecord);
        break;
      }
      default:
        break;
    }
    // An unknown tag ends here too, because bOk is still false: a new kind of record makes this
    // reader refuse the whole file.
    if (!bOk) return Corrupt("record of kind " + std::to_string(nTag) + " is bad", strError);
  }
  state = std::move(read);
  return kRead;
}
