#include "LoginKey.h"

#include <charconv>

#include "vek/StringUtil.h"

namespace {
const char kSeparator[] = ":|@";
const size_t kSeparatorLength = sizeof(kSeparator) - 1;
}  // namespace

CLoginKey CLoginKey::MakeLoginKey(const std::string& strIp, const std::string& strUser,
                                  const std::string& strWarnType, int nPort) {
  CLoginKey key;
  key.AddField(strIp);
  key.AddField(strUser);
  key.AddField(strWarnType);
  key.AddField(vek::CStringUtil::IntToString(nPort, nullptr, 10));
  return key;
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
  std::to_chars_result port = std::to_chars(szSshPort, szSshPort + sizeof(szSshPort), nSshPort);
  const size_t nPortSize = static_cast<size_t>(port.ptr - szSshPort);
  key.m_strText.clear();
  key.m_vecEnds.clear();
  // One allocation at most, for a key whose memory is new.
  key.m_strText.reserve(strIp.size() + strPort.size() + strUser.size() + strProtocol.size() +
                        strLoginType.size() + nPortSize + 1 + strFingerprint.size() +
                        7 * kSeparatorLength);
  key.m_vecEnds.reserve(8);
  key.AddField(strIp);
  key.AddField(strPort);
  key.AddField(strUser);
  key.AddField(strProtocol);
  key.AddField(strLoginType);
  key.AddField(szSshPort, nPortSize);
  key.AddField(bSuccess ? "1" : "0", 1);
  if (!strFingerprint.empty()) key.AddField(strFingerprint);
}

CLoginKey CLoginKey::FromFields(const std::vector<std::string>& vecFields) {
  CLoginKey key;
  for (const std::string& strField : vecFields) key.AddField(strField);
  return key;
}

std::string CLoginKey::GetField(size_t nIndex) const {
  if (nIndex >= m_vecEnds.size()) return "";
  size_t nBegin = nIndex == 0 ? 0 : m_vecEnds[nIndex - 1] + kSeparatorLength;
  return m_strText.substr(nBegin, m_vecEnds[nIndex] - nBegin);
}

bool CLoginKey::operator<(const CLoginKey& other) const {
  int nOrder = m_strText.compare(other.m_strText);
  if (nOrder != 0) return nOrder < 0;
  return m_vecEnds < other.m_vecEnds;
}

bool CLoginKey::operator==(const CLoginKey& other) const {
  return m_strText == other.m_strText && m_vecEnds == other.m_vecEnds;
}

void CLoginKey::AddField(const char* pData, size_t nSize) {
  // Appended, not formatted: a field may hold any byte, NUL included.
  if (!m_vecEnds.empty()) m_strText.append(kSeparator, kSeparatorLength);
  m_strText.append(pData, nSize);
  m_vecEnds.push_back(static_cast<uint32_t>(m_strText.size()));
}
