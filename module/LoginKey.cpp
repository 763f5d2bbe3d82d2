#include "LoginKey.h"

#include <algorithm>
#include <charconv>

#include "KeyHash.h"

namespace {
const char kSeparator[] = ":|@";
const size_t kSeparatorLength = sizeof(kSeparator) - 1;

// `nNumber` in decimal into `szText`; returns its length.
size_t Decimal(int nNumber, char (&szText)[24]) {
  std::to_chars_result result = std::to_chars(szText, szText + sizeof(szText), nNumber);
  return static_cast<size_t>(result.ptr - szText);
}
}  // namespace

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
  const size_t nPortSize = Decimal(nPort, szPort);
  key.Clear();
  key.m_strText.reserve(strIp.size() + strUser.size() + strWarnType.size() + nPortSize +
                        3 * kSeparatorLength);
  key.AddField(strIp);
  key.AddField(strUser);
  key.AddField(strWarnType);
  key.AddField(szPort, nPortSize);
  key.Seal();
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
  const size_t nPortSize = Decimal(nSshPort, szSshPort);
  key.Clear();
  // One allocation at most, for a key whose memory is new.
  key.m_strText.reserve(strIp.size() + strPort.size() + strUser.size() + strProtocol.size() +
                        strLoginType.size() + nPortSize + 1 + strFingerprint.size() +
                        7 * kSeparatorLength);
  key.AddField(strIp);
  key.AddField(strPort);
  key.AddField(strUser);
  key.AddField(strProtocol);
  key.AddField(strLoginType);
  key.AddField(szSshPort, nPortSize);
  key.AddField(bSuccess ? "1" : "0", 1);
  if (!strFingerprint.empty()) key.AddField(strFingerprint);
  key.Seal();
}

bool CLoginKey::FromFields(const std::vector<std::string>& vecFields, CLoginKey& key) {
  key.Clear();
  if (vecFields.size() > kMaxFields) {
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
  return std::lexicographical_compare(m_nEnds.begin(), m_nEnds.begin() + m_nFields,
                                      other.m_nEnds.begin(),
                                      other.m_nEnds.begin() + other.m_nFields);
}

bool CLoginKey::operator==(const CLoginKey& other) const {
  return m_nHash == other.m_nHash && m_nFields == other.m_nFields && m_strText == other.m_strText &&
         std::equal(m_nEnds.begin(), m_nEnds.begin() + m_nFields, other.m_nEnds.begin());
}

void CLoginKey::Clear() {
  m_strText.clear();
  m_nFields = 0;
}

void CLoginKey::AddField(const char* pData, size_t nSize) {
  // Appended, not formatted: a field may hold any byte, NUL included.
  if (m_nFields != 0) m_strText.append(kSeparator, kSeparatorLength);
  m_strText.append(pData, nSize);
  m_nEnds[m_nFields++] = static_cast<uint32_t>(m_strText.size());
}

void CLoginKey::Seal() { m_nHash = HashBytes(m_strText.data(), m_strText.size()); }
