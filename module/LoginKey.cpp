#include "LoginKey.h"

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
  key.AddField(strIp);
  key.AddField(strPort);
  key.AddField(strUser);
  key.AddField(strProtocol);
  key.AddField(strLoginType);
  key.AddField(vek::CStringUtil::IntToString(nSshPort, nullptr, 10));
  key.AddField(bSuccess ? "1" : "0");
  if (!strFingerprint.empty()) key.AddField(strFingerprint);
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

void CLoginKey::AddField(const std::string& strField) {
  // Appended, not formatted: a field may hold any byte, NUL included.
  if (!m_vecEnds.empty()) m_strText += kSeparator;
  m_strText += strField;
  m_vecEnds.push_back(static_cast<uint32_t>(m_strText.size()));
}
