#include "CrackProtocol.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <rapidjson/encodings.h>
#include <rapidjson/writer.h>

namespace {
const char kNotAvailable[] = "N/A";
// The warning level of every warning the module sends.
const int kWarnLevel = 1;
// Room for the keys, the numbers and the punctuation of a body.
const size_t kBodyReserve = 256;

// RapidJSON's writer writes straight into the body through this stream.
class CBodyStream {
 public:
  typedef char Ch;
  explicit CBodyStream(std::string& strBody) : m_strBody(strBody) {}
  void Put(char c) { m_strBody.push_back(c); }
  void Flush() {}

 private:
  std::string& m_strBody;
};

// Same source and target encoding and no validation flag: the writer copies
// string bytes as they are (WriteString has made them valid UTF-8) and
// escapes quotation marks, backslashes and control characters, so no field
// content can make it fail.
typedef rapidjson::Writer<CBodyStream, rapidjson::UTF8<>, rapidjson::UTF8<>,
                          rapidjson::CrtAllocator, rapidjson::kWriteNoFlags>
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

// Whether any byte of the word is below 0x20, at or above 0x80, a
// quotation mark or a backslash: eight bytes tested at once.
bool HasSpecialByte(uint64_t nWord) {
  const uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t kHigh = 0x8080808080808080ull;
  // A byte becomes 0 exactly where it held the value looked for.
  const uint64_t nQuote = nWord ^ (kOnes * '"');
  const uint64_t nBackslash = nWord ^ (kOnes * '\\');
  // The high bit of each byte below 0x20 (among bytes below 0x80), of each
  // zero byte, and of each byte at or above 0x80.
  const uint64_t nFound = ((nWord - kOnes * 0x20) & ~nWord) | ((nQuote - kOnes) & ~nQuote) |
                          ((nBackslash - kOnes) & ~nBackslash) | nWord;
  return (nFound & kHigh) != 0;
}

// True when the text needs neither an escape nor a repair: printable ASCII
// (DEL included, which JSON leaves as it is) but the quotation mark and the
// backslash. The writer would copy such text byte for byte.
bool IsPlainText(const char* pText, size_t nSize) {
  size_t i = 0;
  for (; i + 8 <= nSize; i += 8) {
    uint64_t nWord;
    memcpy(&nWord, pText + i, sizeof(nWord));
    if (HasSpecialByte(nWord)) return false;
  }
  for (; i < nSize; ++i) {
    const unsigned char c = static_cast<unsigned char>(pText[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Writes one JSON object member by member into a body: keys and plain text
// are copied, numbers formatted in place, and only text that needs escapes
// or repairs goes through RapidJSON's writer. The body is the caller's
// string, written through a pointer into room made ahead; no lock, no
// thread-local state.
class CBodyWriter {
 public:
  // Starts the object in `strBody`, whose content is replaced, with room for
  // `nReserve` bytes.
  CBodyWriter(std::string& strBody, size_t nReserve) : m_strBody(strBody) {
    m_strBody.resize(nReserve);
    m_pAt = &m_strBody[0];
    m_pEnd = m_pAt + m_strBody.size();
    *m_pAt++ = '{';
  }

  // One member whose value is `strText`, made valid UTF-8.
  template <size_t N>
  void String(const char (&szKey)[N], const std::string& strText) {
    Key(szKey);
    if (IsPlainText(strText.data(), strText.size())) {
      Quoted(strText.data(), strText.size());
      return;
    }
    std::string strRepaired;
    const std::string& strValue = ValidUtf8(strText, strRepaired);
    std::string strEscaped;
    CBodyStream stream(strEscaped);
    JsonWriter writer(stream);
    // Written with its length, so embedded NUL bytes are kept.
    writer.String(strValue.data(), static_cast<rapidjson::SizeType>(strValue.size()));
    Copy(strEscaped.data(), strEscaped.size());
  }

  // One member whose value is a text of this file, plain ASCII.
  template <size_t N, size_t M>
  void Text(const char (&szKey)[N], const char (&szText)[M]) {
    Key(szKey);
    Quoted(szText, M - 1);
  }

  template <size_t N>
  void Int(const char (&szKey)[N], int nValue) {
    Key(szKey);
    Decimal(nValue);
  }

  // One member whose value is the decimal digits of `nValue`, as text.
  template <size_t N>
  void IntText(const char (&szKey)[N], int nValue) {
    Key(szKey);
    Room(kIntRoom + 2);
    *m_pAt++ = '"';
    Decimal(nValue);
    *m_pAt++ = '"';
  }

  // Ends the object; the body then holds it exactly.
  void End() {
    Room(1);
    *m_pAt++ = '}';
    m_strBody.resize(static_cast<size_t>(m_pAt - m_strBody.data()));
  }

 private:
  static constexpr size_t kIntRoom = 12;  // "-2147483648"

  // Makes room for `nBytes` more bytes at m_pAt.
  void Room(size_t nBytes) {
    if (static_cast<size_t>(m_pEnd - m_pAt) >= nBytes) return;
    size_t nUsed = static_cast<size_t>(m_pAt - m_strBody.data());
    m_strBody.resize(std::max(m_strBody.size() * 2, nUsed + nBytes));
    m_pAt = &m_strBody[0] + nUsed;
    m_pEnd = &m_strBody[0] + m_strBody.size();
  }

  void Copy(const char* pText, size_t nSize) {
    Room(nSize);
    memcpy(m_pAt, pText, nSize);
    m_pAt += nSize;
  }

  template <size_t N>
  void Key(const char (&szKey)[N]) {
    Room(N + 3);
    if (m_bMember) *m_pAt++ = ',';
    m_bMember = true;
    *m_pAt++ = '"';
    memcpy(m_pAt, szKey, N - 1);
    m_pAt += N - 1;
    *m_pAt++ = '"';
    *m_pAt++ = ':';
  }

  void Quoted(const char* pText, size_t nSize) {
    Room(nSize + 2);
    *m_pAt++ = '"';
    memcpy(m_pAt, pText, nSize);
    m_pAt += nSize;
    *m_pAt++ = '"';
  }

  void Decimal(int nValue) {
    Room(kIntRoom);
    m_pAt = std::to_chars(m_pAt, m_pEnd, nValue).ptr;
  }

  std::string& m_strBody;
  char* m_pAt;   // where the next byte goes
  char* m_pEnd;  // the end of the room made
  bool m_bMember = false;
};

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
  CBodyWriter body(strBody, kBodyReserve + m_strWarnType.size() + m_strIp.size() +
                                m_strName.size() + m_strPid.size() + m_strTime.size() +
                                m_strHost.size());
  body.String("warn_type", m_strWarnType);
  body.Int("warn_count", m_nCount);
  body.String("warn_ip", m_strIp);
  body.String("warn_user", m_strName);
  body.IntText("warn_port", m_nWarnPort);
  body.Int("warn_level", kWarnLevel);
  body.String("warn_pid", m_strPid);
  body.String("event_time", m_strTime);
  if (m_bHost) body.String("host", m_strHost);
  body.End();
  return true;
}

bool CCrackProtocol::SerializeRawInfo(std::string& strType, std::string& strBody) const {
  strType = "T_MSG_LOGIN_INFO";
  // "N/A" stands for a missing client port, and the source port falls back
  // to what stands for the client port.
  const bool bSport = !IsMissing(m_strPort);
  const std::string& strSrcPort = IsMissing(m_strSrcPort) ? m_strPort : m_strSrcPort;
  const bool bSrcPort = !IsMissing(m_strSrcPort) || bSport;
  CBodyWriter body(strBody, kBodyReserve + m_strProtocolType.size() + m_strLoginType.size() +
                                m_strIp.size() + m_strName.size() + m_strPort.size() +
                                strSrcPort.size() + m_strPortList.size() + m_strPid.size() +
                                m_strTime.size() + m_strFingerprint.size() + m_strHost.size());
  body.String("type", m_strProtocolType);
  body.String("login_type", m_strLoginType);
  body.Int("count", m_nCount);
  body.String("ip", m_strIp);
  body.String("user", m_strName);
  body.IntText("port", m_nWarnPort);
  if (bSport) {
    body.String("sport", m_strPort);
  } else {
    body.Text("sport", kNotAvailable);
  }
  if (bSrcPort) {
    body.String("src_port", strSrcPort);
  } else {
    body.Text("src_port", kNotAvailable);
  }
  if (m_strPortList.empty()) {
    body.Text("port_list", kNotAvailable);
  } else {
    body.String("port_list", m_strPortList);
  }
  if (m_bSuccess) {
    body.Text("success", "1");
  } else {
    body.Text("success", "0");
  }
  if (m_bInvalidUser) {
    body.Text("invalid_user", "1");
  } else {
    body.Text("invalid_user", "0");
  }
  body.String("pid", m_strPid);
  body.String("event_time", m_strTime);
  if (m_strFingerprint.empty()) {
    body.Text("fingerprint", kNotAvailable);
  } else {
    body.String("fingerprint", m_strFingerprint);
  }
  if (m_bHost) body.String("host", m_strHost);
  body.End();
  return true;
}
