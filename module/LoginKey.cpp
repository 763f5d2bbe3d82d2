/*
 * Builds merge keys by joining fields into one text while recording where each field ends, then
 * hashing the text. The makers gather pointers to their fields and let Join write them in one
 * pass; AddHost and FromFields append field by field instead. Either way the hash is taken last,
 * by Seal, because lookups and equality rely on it matching the text. The recorded ends, not a
 * search for the separator, give fields back and tell apart keys whose texts are equal.
 */
#include "LoginKey.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "KeyHash.h"

namespace {
const char kSeparator[] = ":|@";
const size_t kSeparatorLength = sizeof(kSeparator) - 1;

// `nNumber` in decimal into `szText`; returns its length.
size_t Decimal(int nNumber, char (&szText)[24]) {
  // Writes no terminating NUL, so the returned length is the only mark of the end. An int needs at
  // most 11 characters, so the buffer cannot run out.
  std::to_chars_result result = std::to_chars(szText, szText + sizeof(szText), nNumber);
  return static_cast<size_t>(result.ptr - szText);
}
}  // namespace

// Takes the hash of the empty text, so this key equals the one FromFields makes from an empty
// list.
CLoginKey::CLoginKey() : m_nEnds{}, m_nHash(HashBytes("", 0)) {}

CLoginKey CLoginKey::MakeLoginKey(const std::string& strIp, const std::string& strUser,
                                  const std::string& strWarnType, int nPort) {
  CLoginKey key;
  MakeLoginKey(strIp, strUser, strWarnType, nPort, key);
  return key;
}

void CLoginKey::MakeLoginKey(const std::string& strIp, const std::string& strUser,
                             const std::string& strWarnType, int nPort, CLoginKey& key) {
  char szPort[24];
  // The last initializer fills szPort while giving its length; the array only points at the buffer
  // and strings, which must live until Join has copied them.
  const stField fields[] = {{strIp.data(), strIp.size()},
                            {strUser.data(), strUser.size()},
                            {strWarnType.data(), strWarnType.size()},
                            {szPort, Decimal(nPort, szPort)}};
  key.Join(fields, sizeof(fields) / sizeof(fields[0]));
}

CLoginKey CLoginKey::MakeRawLoginKey(const std::string& strIp, const std::string& strPort,
                                     const std::string& strUser, const std::string& strProtocol,
                                     const std::string& strLoginType, int nSshPort, bool bSuccess,
                                     const std::string& strFingerprint) {
  CLoginKey key;
  MakeRawLoginKey(strIp, strPort, strUser, strProtocol, strLoginType, nSshPort, bSuccess,
                  strFingerprint, key);
  return key;
}

void CLoginKey::MakeRawLoginKey(const std::string& strIp, const std::string& strPort,
                                const std::string& strUser, const std::string& strProtocol,
                                const std::string& strLoginType, int nSshPort, bool bSuccess,
                                const std::string& strFingerprint, CLoginKey& key) {
  char szSshPort[24];
  const stField fields[] = {{strIp.data(), strIp.size()},
                            {strPort.data(), strPort.size()},
                            {strUser.data(), strUser.size()},
                            {strProtocol.data(), strProtocol.size()},
                            {strLoginType.data(), strLoginType.size()},
                            {szSshPort, Decimal(nSshPort, szSshPort)},
                            {bSuccess ? "1" : "0", 1},
                            {strFingerprint.data(), strFingerprint.size()}};
  // The fingerprint is the last element, so an empty one is dropped by passing 7 fields instead of
  // 8.
  key.Join(fields, strFingerprint.empty() ? kRawFingerprint : kRawFingerprint + 1);
}

// A raw key without a fingerprint has 7 fields, so adding a host at 8 first puts an empty field at
// 7. The hash is taken again because the text has changed.
void CLoginKey::AddHost(const std::string& strHost, size_t nIndex) {
  if (nIndex >= kMaxFields) return;
  while (m_nFields < nIndex) AddField("", 0);
  AddField(strHost);
  Seal();
}

bool CLoginKey::FromFields(const std::vector<std::string>& vecFields, CLoginKey& key) {
  key.Clear();
  if (vecFields.size() > kMaxFields) {
    // Clear leaves the old hash in place, so even the refused key must be sealed to match its
    // empty text.
    key.Seal();
    return false;
  }
  for (const std::string& strField : vecFields) key.AddField(strField);
  key.Seal();
  return true;
}

std::string CLoginKey::GetField(size_t nIndex) const {
  std::string strField;
  GetField(nIndex, strField);
  return strField;
}

void CLoginKey::GetField(size_t nIndex, std::string& strField) const {
  if (nIndex >= m_nFields) {
    strField.clear();
    return;
  }
  size_t nBegin = nIndex == 0 ? 0 : m_nEnds[nIndex - 1] + kSeparatorLength;
  strField.assign(m_strText, nBegin, m_nEnds[nIndex] - nBegin);
}

bool CLoginKey::operator<(const CLoginKey& other) const {
  int nOrder = m_strText.compare(other.m_strText);
  if (nOrder != 0) return nOrder < 0;
  // Breaks ties between equal texts: "a:|@b" as two fields has ends 1 and 5, and sorts before the
  // same text as one field, with end 5.
  return std::lexicographical_compare(m_nEnds.begin(), m_nEnds.begin() + m_nFields,
                                      other.m_nEnds.begin(),
                                      other.m_nEnds.begin() + other.m_nFields);
}

// The hash goes first to reject most unequal keys cheaply. Field counts must match before the ends
// are compared, since std::equal takes its range from the left key alone.
bool CLoginKey::operator==(const CLoginKey& other) const {
  return m_nHash == other.m_nHash && m_nFields == other.m_nFields && m_strText == other.m_strText &&
         std::equal(m_nEnds.begin(), m_nEnds.begin() + m_nFields, other.m_nEnds.begin());
}

void CLoginKey::Join(const stField* pFields, size_t nFields) {
  // Without the zero case, nFields - 1 would wrap around.
  size_t nSize = nFields == 0 ? 0 : (nFields - 1) * kSeparatorLength;
  for (size_t i = 0; i < nFields; ++i) nSize += pFields[i].nSize;
  // Copied, not formatted: a field may hold any byte, NUL included. One
  // allocation at most, for a key whose memory is new or too small.
  m_strText.resize(nSize);
  char* pOut = &m_strText[0];
  const char* const pBegin = pOut;
  for (size_t i = 0; i < nFields; ++i) {
    if (i > 0) {
      memcpy(pOut, kSeparator, kSeparatorLength);
      pOut += kSeparatorLength;
    }
    if (pFields[i].nSize > 0) memcpy(pOut, pFields[i].pData, pFields[i].nSize);
    pOut += pFields[i].nSize;
    m_nEnds[i] = static_cast<uint32_t>(pOut - pBegin);
  }
  m_nFields = static_cast<uint32_t>(nFields);
  Seal();
}

void CLoginKey::Clear() {
  m_strText.clear();
  m_nFields = 0;
}

// The separator depends on the field count, not on the text being non-empty, so an empty first
// field still counts: "" and "x" join to ":|@x", as in Join. The caller seals afterwards.
void CLoginKey::AddField(const char* pData, size_t nSize) {
  // Appended, not formatted: a field may hold any byte, NUL included.
  if (m_nFields != 0) m_strText.append(kSeparator, kSeparatorLength);
  m_strText.append(pData, nSize);
  m_nEnds[m_nFields++] = static_cast<uint32_t>(m_strText.size());
}

void CLoginKey::Seal() { m_nHash = HashBytes(m_strText.data(), m_strText.size()); }
