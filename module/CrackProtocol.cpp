#include "CrackProtocol.h"

#include <cstring>

#include <rapidjson/encodings.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "vek/StringUtil.h"

namespace {
const char kNotAvailable[] = "N/A";
// The warning level of every warning the module sends.
const int kWarnLevel = 1;

typedef rapidjson::GenericStringBuffer<rapidjson::UTF8<>> JsonBuffer;
// Same source and target encoding and no validation flag: the writer copies
// string bytes as they are (WriteString has made them valid UTF-8), so no
// field content can make it fail.
typedef rapidjson::Writer<JsonBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                          rapidjson::kWriteNoFlags>
    JsonWriter;

// The writer of one thread and the buffer it writes into, both kept from one
// message to the next so that a message needs no memory of its own.
class CThreadJsonWriter {
 public:
  CThreadJsonWriter() : m_writer(m_buffer) {}
  CThreadJsonWriter(const CThreadJsonWriter&) = delete;
  CThreadJsonWriter& operator=(const CThreadJsonWriter&) = delete;

  // The writer, reset to write a new body into the emptied buffer.
  JsonWriter& Begin() {
    m_buffer.Clear();
    m_writer.Reset(m_buffer);
    return m_writer;
  }
  // True with the body written into `strBody` once the writer is complete.
  bool End(std::string& strBody) const {
    if (!m_writer.IsComplete()) return false;
    strBody.assign(m_buffer.GetString(), m_buffer.GetSize());
    return true;
  }

 private:
  JsonBuffer m_buffer;
  JsonWriter m_writer;
};

CThreadJsonWriter& ThisThreadWriter() {
  thread_local CThreadJsonWriter writer;
  return writer;
}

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

bool WriteKey(JsonWriter& writer, const char* pszKey) {
  return writer.Key(pszKey, static_cast<rapidjson::SizeType>(strlen(pszKey)));
}

// One member whose value is `strText`, made valid UTF-8.
bool WriteString(JsonWriter& writer, const char* pszKey, const std::string& strText) {
  std::string strRepaired;
  const std::string& strValue = ValidUtf8(strText, strRepaired);
  // Written with its length, so embedded NUL bytes are kept.
  return WriteKey(writer, pszKey) &&
         writer.String(strValue.data(), static_cast<rapidjson::SizeType>(strValue.size()));
}

// One member whose value is a text of this file, plain ASCII.
bool WriteText(JsonWriter& writer, const char* pszKey, const char* pszText) {
  return WriteKey(writer, pszKey) &&
         writer.String(pszText, static_cast<rapidjson::SizeType>(strlen(pszText)));
}

bool WriteInt(JsonWriter& writer, const char* pszKey, int nValue) {
  return WriteKey(writer, pszKey) && writer.Int(nValue);
}

// `strValue`, or "N/A" when it is empty.
bool WriteOrNotAvailable(JsonWriter& writer, const char* pszKey, const std::string& strValue) {
  return strValue.empty() ? WriteText(writer, pszKey, kNotAvailable)
                          : WriteString(writer, pszKey, strValue);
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

void CCrackProtocol::SetHost(const std::string& strHost) {
  m_strHost = strHost;
  m_bHost = true;
}

bool CCrackProtocol::Serialize(std::string& strType, std::string& strBody) const {
  strType = "T_MSG_WARN";
  CThreadJsonWriter& json = ThisThreadWriter();
  JsonWriter& writer = json.Begin();
  bool bOk =
      writer.StartObject() && WriteString(writer, "warn_type", m_strWarnType) &&
      WriteInt(writer, "warn_count", m_nCount) && WriteString(writer, "warn_ip", m_strIp) &&
      WriteString(writer, "warn_user", m_strName) &&
      WriteString(writer, "warn_port", vek::CStringUtil::IntToString(m_nWarnPort, nullptr, 10)) &&
      WriteInt(writer, "warn_level", kWarnLevel) && WriteString(writer, "warn_pid", m_strPid) &&
      WriteString(writer, "event_time", m_strTime) &&
      (!m_bHost || WriteString(writer, "host", m_strHost)) && writer.EndObject();
  return bOk && json.End(strBody);
}

bool CCrackProtocol::SerializeRawInfo(std::string& strType, std::string& strBody) const {
  strType = "T_MSG_LOGIN_INFO";
  // "N/A" stands for a missing client port, and the source port falls back
  // to what stands for the client port.
  const bool bSport = !IsMissing(m_strPort);
  const std::string& strSrcPort = IsMissing(m_strSrcPort) ? m_strPort : m_strSrcPort;
  const bool bSrcPort = !IsMissing(m_strSrcPort) || bSport;
  CThreadJsonWriter& json = ThisThreadWriter();
  JsonWriter& writer = json.Begin();
  bool bOk = writer.StartObject() && WriteString(writer, "type", m_strProtocolType) &&
             WriteString(writer, "login_type", m_strLoginType) &&
             WriteInt(writer, "count", m_nCount) && WriteString(writer, "ip", m_strIp) &&
             WriteString(writer, "user", m_strName) &&
             WriteString(writer, "port", vek::CStringUtil::IntToString(m_nWarnPort, nullptr, 10)) &&
             (bSport ? WriteString(writer, "sport", m_strPort)
                     : WriteText(writer, "sport", kNotAvailable)) &&
             (bSrcPort ? WriteString(writer, "src_port", strSrcPort)
                       : WriteText(writer, "src_port", kNotAvailable)) &&
             WriteOrNotAvailable(writer, "port_list", m_strPortList) &&
             WriteText(writer, "success", m_bSuccess ? "1" : "0") &&
             WriteText(writer, "invalid_user", m_bInvalidUser ? "1" : "0") &&
             WriteString(writer, "pid", m_strPid) && WriteString(writer, "event_time", m_strTime) &&
             WriteOrNotAvailable(writer, "fingerprint", m_strFingerprint) &&
             (!m_bHost || WriteString(writer, "host", m_strHost)) && writer.EndObject();
  return bOk && json.End(strBody);
}
