/*
 * Turns address text into a binary value and back, and compares such values as prefixes. Truncated
 * is the shared step: Parse applies a length with it, and Contains cuts the other prefix with it
 * before comparing. Equality, order and hash read all 16 bytes, so bits past the length and the
 * twelve bytes IPv4 does not use must stay zero.
 */
#include "ban/NetPrefix.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// A decimal length of one to three digits without a sign or leading zero.
bool ParseLength(const std::string& strText, int nMax, int& nLength) {
  // Three digits keep the value at 999 or less, so the sum below cannot overflow.
  if (strText.empty() || strText.size() > 3) return false;
  if (strText.size() > 1 && strText[0] == '0') return false;
  int nValue = 0;
  for (char c : strText) {
    if (c < '0' || c > '9') return false;
    nValue = nValue * 10 + (c - '0');
  }
  if (nValue > nMax) return false;
  nLength = nValue;
  return true;
}

void ClearHostBits(uint8_t* pBytes, int nBytes, int nLength) {
  for (int i = 0; i < nBytes; ++i) {
    // The bits of byte i to keep. For a /20, byte 2 has 20 - 16 = 4 and is masked with 0xf0, while
    // byte 3 has -4 and becomes 0.
    int nKeep = nLength - i * 8;
    if (nKeep >= 8) continue;
    pBytes[i] &= nKeep <= 0 ? 0 : static_cast<uint8_t>(0xff << (8 - nKeep));
  }
}

}  // namespace

bool CNetPrefix::Parse(const std::string& strText, CNetPrefix& prefix) {
  // inet_pton reads a C string: an embedded NUL must not cut the text short.
  if (strText.empty() || strText.size() > 64 || strText.find('\0') != std::string::npos) {
    return false;
  }
  // Without a slash this is npos, and substr then takes the whole text as the address.
  size_t nSlash = strText.find('/');
  std::string strAddress = strText.substr(0, nSlash);
  CNetPrefix result;
  bool bHasLength = nSlash != std::string::npos;
  if (inet_pton(AF_INET, strAddress.c_str(), result.m_szBytes) == 1) {
    result.m_nFamily = 4;
    result.m_nLength = 32;
  } else if (inet_pton(AF_INET6, strAddress.c_str(), result.m_szBytes) == 1) {
    result.m_nFamily = 6;
    result.m_nLength = 128;
    if (memcmp(result.m_szBytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
      // The IPv4 address itself; a length counts within its last 32 bits.
      memmove(result.m_szBytes, result.m_szBytes + 12, 4);
      // Clears what the move left behind; otherwise the mapped form would not equal the same IPv4
      // address read from dotted text.
      memset(result.m_szBytes + 4, 0, 12);
      result.m_nFamily = 4;
      result.m_nLength = 32;
      if (bHasLength) {
        int nLength = 0;
        if (!ParseLength(strText.substr(nSlash + 1), 128, nLength) || nLength < 96) return false;
        result = result.Truncated(nLength - 96);
      }
      prefix = result;
      return true;
    }
  } else {
    return false;
  }
  if (bHasLength) {
    int nLength = 0;
    if (!ParseLength(strText.substr(nSlash + 1), result.MaxLength(), nLength)) return false;
    result = result.Truncated(nLength);
  }
  prefix = result;
  return true;
}

CNetPrefix CNetPrefix::Truncated(int nLength) const {
  CNetPrefix result = *this;
  // A prefix is never lengthened: cutting a /24 to 32 bits returns the /24.
  if (!IsValid() || nLength >= m_nLength) return result;
  if (nLength < 0) nLength = 0;
  result.m_nLength = static_cast<uint8_t>(nLength);
  ClearHostBits(result.m_szBytes, IsIpv4() ? 4 : 16, nLength);
  return result;
}

bool CNetPrefix::Contains(const CNetPrefix& other) const {
  if (!IsValid() || m_nFamily != other.m_nFamily || other.m_nLength < m_nLength) return false;
  return other.Truncated(m_nLength) == *this;
}

std::string CNetPrefix::ToString() const {
  if (!IsValid()) return "";
  char szText[INET6_ADDRSTRLEN];
  if (inet_ntop(IsIpv4() ? AF_INET : AF_INET6, m_szBytes, szText, sizeof(szText)) == nullptr) {
    return "";
  }
  std::string strText = szText;
  if (!IsAddress()) strText += "/" + std::to_string(m_nLength);
  return strText;
}

bool CNetPrefix::operator<(const CNetPrefix& other) const {
  if (m_nFamily != other.m_nFamily) return m_nFamily < other.m_nFamily;
  int nCompare = memcmp(m_szBytes, other.m_szBytes, sizeof(m_szBytes));
  if (nCompare != 0) return nCompare < 0;
  return m_nLength < other.m_nLength;
}

size_t CNetPrefix::Hash() const {
  // FNV-1a over the bytes, the family and the length.
  uint64_t nHash = 14695981039346656037ull;
  auto mix = [&nHash](uint8_t nByte) {
    nHash ^= nByte;
    nHash *= 1099511628211ull;
  };
  mix(m_nFamily);
  mix(m_nLength);
  for (uint8_t nByte : m_szBytes) mix(nByte);
  // Folds the high half into the low one, so that it still counts where size_t has 32 bits.
  return static_cast<size_t>(nHash ^ (nHash >> 32));
}

bool CNetPrefix::operator==(const CNetPrefix& other) const {
  return m_nFamily == other.m_nFamily && m_nLength == other.m_nLength &&
         memcmp(m_szBytes, other.m_szBytes, sizeof(m_szBytes)) == 0;
}
