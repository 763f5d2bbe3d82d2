#include "CrackProtocol.h"

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "vek/StringUtil.h"

namespace {
const char kNotAvailable[] = "N/A";
// The warning level of every warning the module sends.
const int kWarnLevel = 1;

typedef rapidjson::GenericDocument<rapidjson::UTF8<>> JsonDocument;
typedef rapidjson::GenericStringBuffer<rapidjson::UTF8<>> JsonBuffer;
// Same source and target encoding and no validation flag: the writer copies
// string bytes as they are (AddString has made them valid UTF-8), so no
// field content can make it fail.
typedef rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                          rapidjson::kWriteNoFlags>
    JsonWriter;

// The length of the well-formed UTF-8 sequence at `pText` (at most `nLeft`
// bytes), or, when it is ill-formed, the length of its maximal start that
// could begin one (at least 1) as a negative number.
int Utf8Sequence(const unsigned char* pText, size_t nLeft) {
  const unsigned char c = pText[0];
  if (c < 0x80) return 1;
  int nLength;
  unsigned char nLow = 0x80;  // the range of the second byte
  unsigned char nHigh = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    nLength = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    nLength = 3;
    if (c == 0xE0) nLow = 0xA0;   // no overlong forms
    if (c == 0xED) nHigh = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    nLength = 4;
    if (c == 0xF0) nLow = 0x90;   // no overlong forms
    if (c == 0xF4) nHigh = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < nLength; ++i) {
    if (static_cast<size_t>(i) >= nLeft) return -i;
    const unsigned char b = pText[i];
    if (i == 1 ? (b < nLow || b > nHigh) : (b < 0x80 || b > 0xBF)) return -i;
  }
  return nLength;
}

// `strValue` with every ill-formed UTF-8 sequence, each maximal start of
// one, replaced by U+FFFD: what a strict reader of the body accepts.
// Well-formed text is returned as it is.
const std::string& ValidUtf8(const std::string& strValue, std::string& strRepaired) {
  const unsigned char* pText = reinterpret_cast<const unsigned char*>(strValue.data());
  const size_t nSize = strValue.size();
  size_t nAt = 0;
  while (nAt < nSize && pText[nAt] < 0x80) ++nAt;
  bool bRepaired = false;
  while (nAt < nSize) {
    int nSequence = Utf8Sequence(pText + nAt, nSize - nAt);
    if (nSequence > 0) {
      if (bRepaired) strRepaired.append(strValue, nAt, static_cast<size_t>(nSequence));
      nAt += static_cast<size_t>(nSequence);
      continue;
    }
    if (!bRepaired) {
      strRepaired.assign(strValue, 0, nAt);
      bRepaired = true;
    }
    strRepaired += "\xEF\xBF\xBD";
    nAt += static_cast<size_t>(-nSequence);
  }
  return bRepaired ? strRepaired : strValue;
}

void AddString(JsonDocument& doc, const char* pszKey, const std::string& strText) {
  std::string strRepaired;
  const std::string& strValue = ValidUtf8(strText, strRepaired);
  // Copied with its length, so embedded NUL bytes are kept.
  rapidjson::Value value(strValue.data(), static_cast<rapidjson::SizeType>(strValue.size()),
                         doc.GetAllocator());
  doc.AddMember(rapidjson::StringRef(pszKey), value, doc.GetAllocator());
}

void AddInt(JsonDocument& doc, const char* pszKey, int nValue) {
  doc.AddMember(rapidjson::StringRef(pszKey), rapidjson::Value(nValue), doc.GetAllocator());
}

bool Write(const JsonDocument& doc, std::string& strBody) {
  JsonBuffer buffer;
  JsonWriter writer(buffer);
  if (!doc.Accept(writer) || !writer.IsComplete()) return false;
  strBody.assign(buffer.GetString(), buffer.GetSize());
  return true;
}

bool IsMissing(const std::string& strValue) {
  return strValue.empty() || strValue == kNotAvailable;
}
}  // namespace

void CCrackProtocol::SetIp(const std::string& strIp) { m_strIp = strIp; }

void CCrackProtocol::SetPort(const std::string& strPort) { m_strPort = strPort; }

void CCrackProtocol::SetSrcPort(const std::string& strSrcPort) { m_strSrcPort = strSrcPort; }

void CCrackProtocol::SetName(const std::string& strName) { m_strName = strName; }

void CCrackProtocol::SetWarnType(const std::string& strWarnType) { m_strWarnType = strWarnType; }

void CCrackProtocol::SetProtocolType(const std::string& strProtocolType) {
  m_strProtocolType = strProtocolType;
}

void CCrackProtocol::SetPid(const std::string& strPid) { m_strPid = strPid; }

void CCrackProtocol::SetLoginType(const std::string& strLoginType) {
  m_strLoginType = strLoginType;
}

void CCrackProtocol::SetTime(const std::string& strTime) { m_strTime = strTime; }

void CCrackProtocol::SetPortList(const std::string& strPortList) { m_strPortList = strPortList; }

void CCrackProtocol::SetFingerprint(const std::string& strFingerprint) {
  m_strFingerprint = strFingerprint;
}

void CCrackProtocol::SetCount(int nCount) { m_nCount = nCount; }

void CCrackProtocol::SetWarnPort(int nWarnPort) { m_nWarnPort = nWarnPort; }

void CCrackProtocol::SetSuccess(bool bSuccess) { m_bSuccess = bSuccess; }

void CCrackProtocol::SetValidName(bool bInvalidUser) { m_bInvalidUser = bInvalidUser; }

bool CCrackProtocol::Serialize(std::string& strType, std::string& strBody) const {
  strType = "T_MSG_WARN";
  JsonDocument doc;
  doc.SetObject();
  AddString(doc, "warn_type", m_strWarnType);
  AddInt(doc, "warn_count", m_nCount);
  AddString(doc, "warn_ip", m_strIp);
  AddString(doc, "warn_user", m_strName);
  AddString(doc, "warn_port", vek::CStringUtil::IntToString(m_nWarnPort, nullptr, 10));
  AddInt(doc, "warn_level", kWarnLevel);
  AddString(doc, "warn_pid", m_strPid);
  AddString(doc, "event_time", m_strTime);
  return Write(doc, strBody);
}

bool CCrackProtocol::SerializeRawInfo(std::string& strType, std::string& strBody) const {
  strType = "T_MSG_LOGIN_INFO";
  const std::string strSport = IsMissing(m_strPort) ? kNotAvailable : m_strPort;
  JsonDocument doc;
  doc.SetObject();
  AddString(doc, "type", m_strProtocolType);
  AddString(doc, "login_type", m_strLoginType);
  AddInt(doc, "count", m_nCount);
  AddString(doc, "ip", m_strIp);
  AddString(doc, "user", m_strName);
  AddString(doc, "port", vek::CStringUtil::IntToString(m_nWarnPort, nullptr, 10));
  AddString(doc, "sport", strSport);
  AddString(doc, "src_port", IsMissing(m_strSrcPort) ? strSport : m_strSrcPort);
  AddString(doc, "port_list", m_strPortList.empty() ? kNotAvailable : m_strPortList);
  AddString(doc, "success", m_bSuccess ? "1" : "0");
  AddString(doc, "invalid_user", m_bInvalidUser ? "1" : "0");
  AddString(doc, "pid", m_strPid);
  AddString(doc, "event_time", m_strTime);
  AddString(doc, "fingerprint", m_strFingerprint.empty() ? kNotAvailable : m_strFingerprint);
  return Write(doc, strBody);
}
