#include "EventCheck/PackedAddress.h"

#include <cstring>

namespace {

// A dotted IPv4 address that fills `strText` from `nPos` to its end: four
// parts of 0 to 255 without leading zeros.
bool ReadIpv4(std::string_view strText, size_t nPos, uint8_t* pBytes) {
  const char* p = strText.data() + nPos;
  const char* const pEnd = strText.data() + strText.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == pEnd || *p != '.') return false;
      ++p;
    }
    if (p == pEnd || *p < '0' || *p > '9') return false;
    unsigned nValue = static_cast<unsigned>(*p++ - '0');
    if (nValue != 0) {
      for (int nMore = 0; nMore < 2 && p != pEnd && *p >= '0' && *p <= '9'; ++nMore) {
        nValue = nValue * 10 + static_cast<unsigned>(*p++ - '0');
      }
      if (nValue > 255) return false;
    }
    pBytes[i] = static_cast<uint8_t>(nValue);
  }
  return p == pEnd;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // capitals are not what an address prints as
}

// An IPv6 address in lower-case groups, with at most one "::" and perhaps a
// dotted IPv4 ending. Reads what the printing could be; whether it is the
// printing is for the caller to check.
bool ReadIpv6(std::string_view strText, uint8_t* pBytes) {
  uint16_t nGroups[8] = {};
  int nCount = 0;
  int nGap = -1;  // the group before which "::" stands
  size_t nPos = 0;
  if (strText.size() >= 2 && strText[0] == ':' && strText[1] == ':') {
    nGap = 0;
    nPos = 2;
  } else if (!strText.empty() && strText[0] == ':') {
    return false;
  }
  while (nPos < strText.size()) {
    if (nCount == 8) return false;
    // A dotted ending takes the last two groups.
    const size_t nNextColon = strText.find(':', nPos);
    if (nNextColon == std::string_view::npos && strText.find('.', nPos) != std::string_view::npos) {
      if (nCount > 6) return false;
      uint8_t nIpv4[4];
      if (!ReadIpv4(strText, nPos, nIpv4)) return false;
      nGroups[nCount++] = static_cast<uint16_t>(nIpv4[0] << 8 | nIpv4[1]);
      nGroups[nCount++] = static_cast<uint16_t>(nIpv4[2] << 8 | nIpv4[3]);
      nPos = strText.size();
      break;
    }
    unsigned nValue = 0;
    size_t nDigits = 0;
    while (nPos < strText.size() && strText[nPos] != ':') {
      const int nDigit = HexValue(strText[nPos]);
      if (nDigit < 0 || ++nDigits > 4) return false;
      nValue = nValue << 4 | static_cast<unsigned>(nDigit);
      ++nPos;
    }
    if (nDigits == 0) return false;
    nGroups[nCount++] = static_cast<uint16_t>(nValue);
    if (nPos == strText.size()) break;
    ++nPos;  // the colon
    if (nPos < strText.size() && strText[nPos] == ':') {
      if (nGap >= 0) return false;
      nGap = nCount;
      ++nPos;
    } else if (nPos == strText.size()) {
      return false;  // a single colon at the end
    }
  }
  if (nGap < 0 && nCount != 8) return false;
  if (nGap >= 0 && nCount > 7) return false;
  uint16_t nWords[8] = {};
  if (nGap < 0) {
    memcpy(nWords, nGroups, sizeof(nWords));
  } else {
    const int nAfter = nCount - nGap;
    for (int i = 0; i < nGap; ++i) nWords[i] = nGroups[i];
    for (int i = 0; i < nAfter; ++i) nWords[8 - nAfter + i] = nGroups[nGap + i];
  }
  for (int i = 0; i < 8; ++i) {
    pBytes[2 * i] = static_cast<uint8_t>(nWords[i] >> 8);
    pBytes[2 * i + 1] = static_cast<uint8_t>(nWords[i] & 0xff);
  }
  return true;
}

char* WriteDecimal(char* pOut, unsigned nValue) {
  char szDigits[4];
  int nDigits = 0;
  do {
    szDigits[nDigits++] = static_cast<char>('0' + nValue % 10);
    nValue /= 10;
  } while (nValue != 0);
  while (nDigits > 0) *pOut++ = szDigits[--nDigits];
  return pOut;
}

char* WriteIpv4(char* pOut, const uint8_t* pBytes) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *pOut++ = '.';
    pOut = WriteDecimal(pOut, pBytes[i]);
  }
  return pOut;
}

// As inet_ntop: the longest run of two or more zero groups, the first of
// equal ones, becomes "::"; an address whose first 96 bits are zero but for
// a run of 6 (IPv4-compatible) or whose first 80 are zero and the next 16
// ones (IPv4-mapped) ends in dotted decimal.
char* WriteIpv6(char* pOut, const uint8_t* pBytes) {
  static const char kHex[] = "0123456789abcdef";
  unsigned nWords[8];
  for (int i = 0; i < 8; ++i)
    nWords[i] = static_cast<unsigned>(pBytes[2 * i] << 8 | pBytes[2 * i + 1]);
  int nBestBase = -1;
  int nBestLength = 0;
  for (int i = 0; i < 8;) {
    if (nWords[i] != 0) {
      ++i;
      continue;
    }
    int nLength = 0;
    while (i + nLength < 8 && nWords[i + nLength] == 0) ++nLength;
    if (nLength > nBestLength) {
      nBestBase = i;
      nBestLength = nLength;
    }
    i += nLength;
  }
  if (nBestLength < 2) nBestBase = -1;
  for (int i = 0; i < 8; ++i) {
    if (nBestBase >= 0 && i >= nBestBase && i < nBestBase + nBestLength) {
      if (i == nBestBase) *pOut++ = ':';
      continue;
    }
    if (i != 0) *pOut++ = ':';
    if (i == 6 && nBestBase == 0 &&
        (nBestLength == 6 || (nBestLength == 5 && nWords[5] == 0xffff))) {
      return WriteIpv4(pOut, pBytes + 12);
    }
    bool bDigit = false;
    for (int nShift = 12; nShift >= 0; nShift -= 4) {
      const unsigned nDigit = (nWords[i] >> nShift) & 0xf;
      if (nDigit == 0 && !bDigit && nShift > 0) continue;
      bDigit = true;
      *pOut++ = kHex[nDigit];
    }
  }
  if (nBestBase >= 0 && nBestBase + nBestLength == 8) *pOut++ = ':';
  return pOut;
}

}  // namespace

bool PackAddress(std::string_view strText, stPackedAddress& address) {
  address = stPackedAddress();
  // The longest printing: eight groups of four digits and seven colons, or
  // six and a dotted ending.
  if (strText.empty() || strText.size() > 45) return false;
  stPackedAddress packed;
  if (strText.find(':') == std::string_view::npos) {
    if (!ReadIpv4(strText, 0, packed.bytes)) return false;
    packed.eFamily = stPackedAddress::kIpv4;
    address = packed;
    return true;
  }
  if (!ReadIpv6(strText, packed.bytes)) return false;
  packed.eFamily = stPackedAddress::kIpv6;
  // Only the printing itself: "::0:1" and "0::1" are the same address as
  // "::1", and each its own key.
  char szPrinted[48];
  const size_t nPrinted = static_cast<size_t>(WriteIpv6(szPrinted, packed.bytes) - szPrinted);
  if (std::string_view(szPrinted, nPrinted) != strText) return false;
  address = packed;
  return true;
}

void RenderAddress(const stPackedAddress& address, std::string& strText) {
  char szText[48];
  char* pEnd = szText;
  if (address.eFamily == stPackedAddress::kIpv4) pEnd = WriteIpv4(szText, address.bytes);
  if (address.eFamily == stPackedAddress::kIpv6) pEnd = WriteIpv6(szText, address.bytes);
  strText.assign(szText, static_cast<size_t>(pEnd - szText));
}
