#include "LoginKey.h"

#include "vek/StringUtil.h"

namespace {
const char kSeparator[] = ":|@";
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
                                     const std::string& strUser,
                                     const std::string& strProtocol,
                                     const std::string& strLoginType, int nSshPort,
                                     bool bSuccess, const std::string& strFingerprint) {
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

const std::string& CLoginKey::GetField(size_t nIndex) const {
  static const std::string kEmpty;
  return nIndex < m_vecFields.size() ? m_vecFields[nIndex] : kEmpty;
}

bool CLoginKey::operator<(const CLoginKey& other) const {
  int nOrder = m_strText.compare(other.m_strText);
  if (nOrder != 0) return nOrder < 0;
  return m_vecFields < other.m_vecFields;
}

bool CLoginKey::operator==(const CLoginKey& other) const {
  return m_strText == other.m_strText && m_vecFields == other.m_vecFields;
}

void CLoginKey::AddField(const std::string& strField) {
  // Appended, not formatted: a field may hold any byte, NUL included.
  if (!m_vecFields.empty()) m_strText += kSeparator;
  m_strText += strField;
  m_vecFields.push_back(strField);
}
