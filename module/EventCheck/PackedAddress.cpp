#include "EventCheck/PackedAddress.h"

#include <cstring>

namespace {

// A dotted IPv4 address that fills `strText` from `nPos` to its end: four
// parts of 0 to 255 without leading zeros.
bool ReadIpv4(std::string_view strText, size_t nPos, uint8_t* pBytes) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.data()) + nPos;
  const unsigned char* const pEnd =
      reinterpret_cast<const unsigned char*>(strText.data()) + strText.size();
  int nPart = 0;
  unsigned nValue = 0;
  int nDigits = 0;
  bool bLeadingZero = false;
  for (; p != pEnd; ++p) {
    const unsigned nDigit = static_cast<unsigned>(*p) - '0';
    if (nDigit <= 9) {
      if (nDigits == 1 && nValue == 0) bLeadingZero = true;
      nValue = nValue * 10 + nDigit;
      ++nDigits;
      continue;
    }
    if (*p != '.' || nDigits == 0 || nDigits > 3 || nValue > 255 || bLeadingZero || nPart == 3) {
      return false;
    }
    pBytes[nPart++] = static_cast<uint8_t>(nValue);
    nValue = 0;
    nDigits = 0;
  }
  if (nPart != 3 || nDigits == 0 || nDigits > 3 || nValue > 255 || bLeadingZero) return false;
  pBytes[3] = static_cast<uint8_t>(nValue);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // capitals are not what an address prints as
}

// The longest run of two or more zero words, the first of equal runs, as
// `nBase` and `nLength`; nBase -1 when there is none.
void LongestZeroRun(const unsigned* pWords, int& nBase, int& nLength) {
  nBase = -1;
  nLength = 0;
  for (int i = 0; i < 8;) {
    if (pWords[i] != 0) {
      ++i;
      continue;
    }
    int nRun = 0;
    while (i + nRun < 8 && pWords[i + nRun] == 0) ++nRun;
    if (nRun > nLength) {
      nBase = i;
      nLength = nRun;
    }
    i += nRun;
  }
  if (nLength < 2) {
    nBase = -1;
    nLength = 0;
  }
}

// Whether inet_ntop writes the last 32 bits of an address with this run of
// zeros in dotted decimal: IPv4-compatible and IPv4-mapped addresses.
bool EndsDotted(const unsigned* pWords, int nBase, int nLength) {
  return nBase == 0 && (nLength == 6 || (nLength == 5 && pWords[5] == 0xffff));
}

// True, with its 16 bytes, when `strText` is exactly the printing of an
// IPv6 address (see PackAddress), checked as it is read: lower-case groups
// without leading zeros, "::" for exactly the longest run of zero groups,
// and a dotted ending exactly where inet_ntop writes one.
bool ReadIpv6Printing(std::string_view strText, uint8_t* pBytes) {
  const char* const pBegin = strText.data();
  const char* const pEnd = pBegin + strText.size();
  const char* p = pBegin;
  unsigned nGroups[8] = {};
  int nCount = 0;
  int nGap = -1;  // the group before which "::" stands
  bool bDotted = false;
  if (pEnd - p >= 2 && p[0] == ':' && p[1] == ':') {
    nGap = 0;
    p += 2;
  } else if (p < pEnd && *p == ':') {
    return false;
  }
  while (p < pEnd) {
    if (nCount == 8) return false;
    const char* const pGroup = p;
    unsigned nValue = 0;
    int nDigits = 0;
    for (; p < pEnd && *p != ':' && *p != '.'; ++p) {
      const int nDigit = HexValue(*p);
      if (nDigit < 0 || ++nDigits > 4) return false;
      nValue = nValue << 4 | static_cast<unsigned>(nDigit);
    }
    if (p < pEnd && *p == '.') {
      // A dotted ending, the last two groups.
      uint8_t nIpv4[4];
      if (nCount > 6 || !ReadIpv4(strText, static_cast<size_t>(pGroup - pBegin), nIpv4)) {
        return false;
      }
      nGroups[nCount++] = static_cast<unsigned>(nIpv4[0] << 8 | nIpv4[1]);
      nGroups[nCount++] = static_cast<unsigned>(nIpv4[2] << 8 | nIpv4[3]);
      bDotted = true;
      break;
    }
    if (nDigits == 0 || (nDigits > 1 && *pGroup == '0')) return false;
    nGroups[nCount++] = nValue;
    if (p == pEnd) break;
    ++p;  // the colon
    if (p < pEnd && *p == ':') {
      if (nGap >= 0) return false;
      nGap = nCount;
      ++p;
    } else if (p == pEnd) {
      return false;  // a single colon at the end
    }
  }
  if ((nGap < 0 && nCount != 8) || (nGap >= 0 && nCount > 7)) return false;
  unsigned nWords[8] = {};
  const int nAfter = nGap < 0 ? 0 : nCount - nGap;
  const int nBefore = nGap < 0 ? nCount : nGap;
  for (int i = 0; i < nBefore; ++i) nWords[i] = nGroups[i];
  for (int i = 0; i < nAfter; ++i) nWords[8 - nAfter + i] = nGroups[nGap + i];
  int nBase = 0;
  int nLength = 0;
  LongestZeroRun(nWords, nBase, nLength);
  if (nGap < 0 ? nBase >= 0 : (nBase != nGap || nLength != 8 - nCount)) return false;
  if (bDotted != EndsDotted(nWords, nBase, nLength)) return false;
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
// equal ones, becomes "::"; an IPv4-compatible or IPv4-mapped address ends
// in dotted decimal.
char* WriteIpv6(char* pOut, const uint8_t* pBytes) {
  static const char kHex[] = "0123456789abcdef";
  unsigned nWords[8];
  for (int i = 0; i < 8; ++i) {
    nWords[i] = static_cast<unsigned>(pBytes[2 * i] << 8 | pBytes[2 * i + 1]);
  }
  int nBestBase = 0;
  int nBestLength = 0;
  LongestZeroRun(nWords, nBestBase, nBestLength);
  for (int i = 0; i < 8; ++i) {
    if (nBestBase >= 0 && i >= nBestBase && i < nBestBase + nBestLength) {
      if (i == nBestBase) *pOut++ = ':';
      continue;
    }
    if (i != 0) *pOut++ = ':';
    if (i == 6 && EndsDotted(nWords, nBestBase, nBestLength)) return WriteIpv4(pOut, pBytes + 12);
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
  // The longest printing: eight groups of four digits and seven colons, or
  // six and a dotted ending.
  if (strText.empty() || strText.size() > 45) {
    address = stPackedAddress();
    return false;
  }
  uint8_t bytes[16] = {};
  stPackedAddress::Family eFamily = stPackedAddress::kNotPacked;
  // IPv4 first, as most are: a text with a colon fails it at once.
  if (ReadIpv4(strText, 0, bytes)) {
    eFamily = stPackedAddress::kIpv4;
  } else if (strText.find(':') != std::string_view::npos && ReadIpv6Printing(strText, bytes)) {
    eFamily = stPackedAddress::kIpv6;
  } else {
    memset(bytes, 0, sizeof(bytes));
  }
  address.eFamily = eFamily;
  memcpy(address.bytes, bytes, sizeof(bytes));
  return eFamily != stPackedAddress::kNotPacked;
}

void RenderAddress(const stPackedAddress& address, std::string& strText) {
  char szText[48];
  char* pEnd = szText;
  if (address.eFamily == stPackedAddress::kIpv4) pEnd = WriteIpv4(szText, address.bytes);
  if (address.eFamily == stPackedAddress::kIpv6) pEnd = WriteIpv6(szText, address.bytes);
  strText.assign(szText, static_cast<size_t>(pEnd - szText));
}
