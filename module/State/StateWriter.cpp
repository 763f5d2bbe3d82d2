/*
 * Turns a detector state into the bytes of a state file and writes them when they differ from the
 * last ones written. Encode builds one stSection for each group of records, trims the groups to
 * the size limit, joins them and puts the header in front. Write keeps the last bytes it wrote in
 * memory and compares new ones with those, not with the file on disk. The field order in each body
 * is the one CStateReader expects, so both must change together.
 */
#include "State/StateWriter.h"

#include <algorithm>
#include <vector>

#include "vek/StateDir.h"
#include "State/StateCoding.h"
#include "State/StateFormat.h"

namespace {

using namespace crack_state;

// Records of one kind, encoded one after the other, and where each ends.
struct stSection {
  std::string strBytes;
  // vecEnds[i] is the offset just past record i, so the last entry equals strBytes.size(). Cuts
  // can then fall only between records, never inside one.
  std::vector<size_t> vecEnds;

  void Add(RecordTag eTag, const std::string& strBody) {
    strBytes.push_back(static_cast<char>(eTag));
    PutString(strBytes, strBody);
    vecEnds.push_back(strBytes.size());
  }
  // Keeps the first `nRecords` records.
  void Keep(size_t nRecords) {
    // Shortened first, so that back() is the end of the last record kept. With no records left
    // there is no back() to read, hence the 0.
    vecEnds.resize(nRecords);
    strBytes.resize(nRecords == 0 ? 0 : vecEnds.back());
  }
  // Leaves out records from the end until at most `nBytes` bytes are left;
  // the number left out.
  size_t CutTo(size_t nBytes) {
    // With ends at 40, 90 and 130 and a limit of 100, two records stay, strBytes shrinks to 90 and
    // 1 is returned.
    size_t nKeep = vecEnds.size();
    while (nKeep > 0 && vecEnds[nKeep - 1] > nBytes) --nKeep;
    size_t nDropped = vecEnds.size() - nKeep;
    Keep(nKeep);
    return nDropped;
  }
};

void EncodeMerged(RecordTag eTag, const CLoginKey& key, const stLoginInfo& info,
                  stSection& section) {
  std::string strBody;
  // The count goes first because the reader needs it to know how many key strings follow.
  PutVarint(strBody, key.GetFieldCount());
  for (size_t i = 0; i < key.GetFieldCount(); ++i) PutString(strBody, key.GetField(i));
  PutSigned(strBody, info.m_nCount);
  PutString(strBody, info.m_strPid);
  PutString(strBody, info.m_strTime);
  PutString(strBody, info.m_strSrcPort);
  PutString(strBody, info.m_strPortList);
  PutString(strBody, info.m_strFingerprint);
  PutVarint(strBody, (info.m_bSuccess ? 1u : 0u) | (info.m_bInvalidUser ? 2u : 0u));
  section.Add(eTag, strBody);
}

}  // namespace

CStateWriter::CStateWriter(const std::string& strName) : m_strName(strName) {}

bool CStateWriter::Write(const stDetectorState& state, stDropped& dropped, std::string& strError) {
  std::string strBytes = Encode(state, kMaxFileBytes, dropped);
  // m_bWritten starts false, so the first call always writes. `dropped` is filled by Encode even
  // when the write is skipped.
  if (m_bWritten && strBytes == m_strWritten) return true;
  if (!vek::CStateDir::WriteFile(m_strName, strBytes, strError)) {
    // Forgets the last success, so the next call tries again even if its bytes equal those in
    // m_strWritten.
    m_bWritten = false;
    return false;
  }
  m_strWritten.swap(strBytes);
  m_bWritten = true;
  return true;
}

std::string CStateWriter::Encode(const stDetectorState& state, size_t nLimit, stDropped& dropped) {
  dropped = stDropped();
  stSection positions;
  for (const stDetectorState::stFile& file : state.vecFiles) {
    std::string strBody;
    PutString(strBody, file.strPath);
    PutVarint(strBody, file.bIdentity ? 1 : 0);
    PutVarint(strBody, file.nDevice);
    PutVarint(strBody, file.nInode);
    // A negative offset is stored as 0. Cast as it is, -1 would become 18446744073709551615, above
    // the reader's limit, and the whole file would be refused.
    PutVarint(strBody, static_cast<uint64_t>(file.nOffset < 0 ? 0 : file.nOffset));
    PutString(strBody, file.strTail);
    PutString(strBody, file.strRotatedPath);
    positions.Add(kFile, strBody);
  }
  // No record is written for an empty cursor, since the reader takes a journal record without one
  // as corrupt.
  if (!state.strJournalCursor.empty()) {
    std::string strBody;
    PutString(strBody, state.strJournalCursor);
    positions.Add(kJournal, strBody);
  }

  stSection merged;
  for (const auto& entry : state.vecLogins) EncodeMerged(kLogin, entry.first, entry.second, merged);
  for (const auto& entry : state.vecRawLogins) {
    EncodeMerged(kRawLogin, entry.first, entry.second, merged);
  }

  // The most recent first, whatever order the records came in.
  struct stAddress {
    // Points into `state`, so sorting moves no records; the vectors must stay unchanged until the
    // loop below is done.
    const std::pair<std::string, CLoginEvent>* pRecord;
    RecordTag eTag;
  };
  std::vector<stAddress> vecAddresses;
  vecAddresses.reserve(state.vecFailed.size() + state.vecInvalid.size());
  for (const auto& record : state.vecFailed) vecAddresses.push_back({&record, kFailed});
  for (const auto& record : state.vecInvalid) vecAddresses.push_back({&record, kInvalid});
  // Equal times are ordered by tag and then by address. std::sort does not keep the order of equal
  // elements, and a changed order would make Write store the same state again.
  std::sort(vecAddresses.begin(), vecAddresses.end(), [](const stAddress& a, const stAddress& b) {
    if (a.pRecord->second.m_tLastTime != b.pRecord->second.m_tLastTime) {
      return a.pRecord->second.m_tLastTime > b.pRecord->second.m_tLastTime;
    }
    if (a.eTag != b.eTag) return a.eTag < b.eTag;
    return a.pRecord->first < b.pRecord->first;
  });
  stSection addresses;
  for (const stAddress& address : vecAddresses) {
    const CLoginEvent& event = address.pRecord->second;
    std::string strBody;
    PutString(strBody, address.pRecord->first);
    PutString(strBody, event.m_strUser);
    PutVarint(strBody, static_cast<uint64_t>(event.m_nCount < 0 ? 0 : event.m_nCount));
    PutVarint(strBody, static_cast<uint64_t>(event.m_nTotal < 0 ? 0 : event.m_nTotal));
    PutSigned(strBody, static_cast<int64_t>(event.m_tLastTime));
    addresses.Add(address.eTag, strBody);
  }

  // Kept in the caller's order. CutTo removes from the end, so the position in vecConnections
  // decides which connections go first.
  stSection connections;
  for (const CLoginConnectionTracker::stSavedConnection& connection : state.vecConnections) {
    std::string strBody;
    PutString(strBody, connection.strAddress);
    PutSigned(strBody, connection.nPort);
    PutSigned(strBody, connection.nPid);
    PutSigned(strBody, connection.nAuthPid);
    PutVarint(strBody, static_cast<uint64_t>(connection.nCounted < 0 ? 0 : connection.nCounted));
    PutVarint(strBody, connection.bInvalidUser ? 1 : 0);
    PutVarint(strBody, static_cast<uint64_t>(connection.nHalf < 0 ? 0 : connection.nHalf));
    PutSigned(strBody, connection.nLastWallMs);
    connections.Add(kConnection, strBody);
  }

  stSection slow;
  for (const auto& record : state.vecSlowRecords) {
    std::string strBody;
    PutVarint(strBody, record.first);
    PutVarint(strBody, record.second);
    slow.Add(kSlowRecord, strBody);
  }

  // What does not fit goes, the least needed first.
  size_t nRoom = nLimit > kHeaderSize + positions.strBytes.size()
                     ? nLimit - kHeaderSize - positions.strBytes.size()
                     : 0;
  // Each group gets the room left by the groups ranked above it. Say nRoom is 700, with merged
  // 400, addresses 200, connections 150 and slow 100 bytes. Slow finds 750 bytes wanted before it
  // and is dropped whole; connections have 100 bytes left and are cut to that; addresses and
  // merged stay as they are.
  size_t nWanted = merged.strBytes.size() + addresses.strBytes.size() + connections.strBytes.size();
  dropped.nSlowRecords = slow.CutTo(nRoom > nWanted ? nRoom - nWanted : 0);
  nWanted = merged.strBytes.size() + addresses.strBytes.size();
  dropped.nConnections = connections.CutTo(nRoom > nWanted ? nRoom - nWanted : 0);
  nWanted = merged.strBytes.size();
  if (nRoom < nWanted + addresses.strBytes.size()) {
    dropped.nAddresses = addresses.CutTo(nRoom > nWanted ? nRoom - nWanted : 0);
  }
  // Reached only when the merged entries alone exceed the room; the other groups have been cut to
  // nothing by then.
  if (nRoom < merged.strBytes.size()) dropped.nMerged = merged.CutTo(nRoom);

  std::string strPayload;
  strPayload.reserve(positions.strBytes.size() + merged.strBytes.size() +
                     addresses.strBytes.size() + connections.strBytes.size() +
                     slow.strBytes.size());
  strPayload += positions.strBytes;
  strPayload += merged.strBytes;
  strPayload += addresses.strBytes;
  strPayload += connections.strBytes;
  strPayload += slow.strBytes;

  // The explicit size copies kMagicSize bytes, even if one of them is zero.
  std::string strFile(kMagic, kMagicSize);
  PutFixed32(strFile, kVersion);
  // Length and checksum describe the payload after all cuts and leave out the header, as Decode
  // checks them.
  PutFixed32(strFile, static_cast<uint32_t>(strPayload.size()));
  PutFixed32(strFile, Crc32(strPayload.data(), strPayload.size()));
  strFile += strPayload;
  return strFile;
}
