/*
 * Converts numbers to and from text, formats, and splits, trims, replaces and compares strings.
 * Character classes and case folding are fixed to ASCII and do not depend on the locale, so the
 * bytes of multi-byte characters pass through unchanged. The comparing methods differ only in
 * where they place the compared range: each checks the lengths first and then leaves the bytes to
 * one shared helper. The conversions work on unsigned magnitudes, so that the full range of long
 * can be handled.
 */
#include "vek/StringUtil.h"

#include <stdarg.h>
#include <stdio.h>

#include <climits>

namespace vek {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// Both pointers must have nLen readable bytes; callers check the sizes first. A length of 0
// compares equal, which is why an empty prefix, suffix or part matches.
bool SameBytes(const char* pA, const char* pB, size_t nLen, bool bIgnoreCase) {
  for (size_t i = 0; i < nLen; ++i) {
    char a = pA[i];
    char b = pB[i];
    if (bIgnoreCase) {
      a = LowerAscii(a);
      b = LowerAscii(b);
    }
    if (a != b) return false;
  }
  return true;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Above the largest base, 36, so any other character ends the digits in StringToInt.
  return 99;
}

// Base 0 also becomes 10; no base is detected from a prefix such as "0x".
int CheckedBase(int nBase) { return (nBase >= 2 && nBase <= 36) ? nBase : 10; }

}  // namespace

std::string CStringUtil::IntToString(long nValue, bool* pOk, int nBase) {
  nBase = CheckedBase(nBase);
  if (pOk != nullptr) *pOk = true;
  // The magnitude as unsigned, so LONG_MIN has one too.
  unsigned long nMagnitude =
      nValue < 0 ? 0ul - static_cast<unsigned long>(nValue) : static_cast<unsigned long>(nValue);
  // Room for the longest case, a 64-bit value in base 2 with its sign: 65 characters.
  char szDigits[72];
  size_t nPos = sizeof(szDigits);
  // Fills the buffer from its end, lowest digit first: -255 in base 16 stores 'f', 'f', then '-',
  // giving "-ff". The do loop makes 0 yield one digit.
  do {
    szDigits[--nPos] = "0123456789abcdefghijklmnopqrstuvwxyz"[nMagnitude % nBase];
    nMagnitude /= nBase;
  } while (nMagnitude != 0);
  if (nValue < 0) szDigits[--nPos] = '-';
  return std::string(szDigits + nPos, sizeof(szDigits) - nPos);
}

long CStringUtil::StringToInt(const std::string& strText, bool* pOk, int nBase) {
  nBase = CheckedBase(nBase);
  size_t i = 0;
  size_t nLen = strText.size();
  while (i < nLen && IsSpace(strText[i])) ++i;
  bool bNegative = false;
  if (i < nLen && (strText[i] == '+' || strText[i] == '-')) {
    bNegative = strText[i] == '-';
    ++i;
  }
  // Accumulated as unsigned magnitude; the limit differs by one for negatives.
  unsigned long nLimit =
      bNegative ? 0ul - static_cast<unsigned long>(LONG_MIN) : static_cast<unsigned long>(LONG_MAX);
  unsigned long nMagnitude = 0;
  bool bOverflow = false;
  size_t nDigits = 0;
  for (; i < nLen; ++i) {
    int nDigit = DigitValue(strText[i]);
    if (nDigit >= nBase) break;
    ++nDigits;
    // After an overflow the remaining digits are still passed over, so that nRest finds the true
    // end of the number while the result stays at the limit.
    if (bOverflow) continue;
    unsigned long uDigit = static_cast<unsigned long>(nDigit);
    // Tests before multiplying, since the product could wrap around. With a limit of 127 in base
    // 10, a magnitude of 12 accepts 7, as (127 - 7) / 10 is 12, but refuses 8, as (127 - 8) / 10
    // is 11.
    if (nMagnitude > (nLimit - uDigit) / static_cast<unsigned long>(nBase)) {
      bOverflow = true;
      nMagnitude = nLimit;
    } else {
      nMagnitude = nMagnitude * static_cast<unsigned long>(nBase) + uDigit;
    }
  }
  size_t nRest = i;
  while (nRest < nLen && IsSpace(strText[nRest])) ++nRest;
  // Space may follow the number, but nothing else: "12 " is accepted, while "12x" returns 12 with
  // *pOk false. Text without digits returns 0 with *pOk false.
  if (pOk != nullptr) *pOk = nDigits > 0 && !bOverflow && nRest == nLen;
  if (bNegative) {
    // The magnitude of LONG_MIN does not fit in a long, so it cannot be converted and negated like
    // the others.
    return nMagnitude == nLimit ? LONG_MIN : -static_cast<long>(nMagnitude);
  }
  return static_cast<long>(nMagnitude);
}

std::string CStringUtil::strprintf(const char* pszFormat, ...) {
  if (pszFormat == nullptr) return std::string();
  va_list args;
  va_start(args, pszFormat);
  va_list argsCopy;
  // Measuring uses up an argument list, so it works on a copy and leaves `args` for the real
  // formatting.
  va_copy(argsCopy, args);
  int nLen = vsnprintf(nullptr, 0, pszFormat, argsCopy);
  va_end(argsCopy);
  std::string strResult;
  if (nLen > 0) {
    // One more byte for the terminator vsnprintf writes, cut off again below.
    strResult.resize(static_cast<size_t>(nLen) + 1);
    vsnprintf(&strResult[0], strResult.size(), pszFormat, args);
    strResult.resize(static_cast<size_t>(nLen));
  }
  va_end(args);
  return strResult;
}

std::vector<std::string> CStringUtil::stringSplit(const std::string& strText,
                                                  const std::string& strSep, bool bKeepEmpty) {
  std::vector<std::string> vecPieces;
  if (strText.empty()) {
    if (bKeepEmpty) vecPieces.emplace_back();
    return vecPieces;
  }
  if (strSep.empty()) {
    vecPieces.push_back(strText);
    return vecPieces;
  }
  size_t nStart = 0;
  for (;;) {
    size_t nFound = strText.find(strSep, nStart);
    size_t nEnd = nFound == std::string::npos ? strText.size() : nFound;
    // "a,,b," split at "," gives "a", "", "b", "" with bKeepEmpty, and "a", "b" without.
    if (bKeepEmpty || nEnd > nStart) {
      vecPieces.push_back(strText.substr(nStart, nEnd - nStart));
    }
    if (nFound == std::string::npos) break;
    nStart = nFound + strSep.size();
  }
  return vecPieces;
}

std::string CStringUtil::stringTrimmed(const std::string& strText) {
  size_t nBegin = 0;
  size_t nEnd = strText.size();
  while (nBegin < nEnd && IsSpace(strText[nBegin])) ++nBegin;
  while (nEnd > nBegin && IsSpace(strText[nEnd - 1])) --nEnd;
  return strText.substr(nBegin, nEnd - nBegin);
}

std::string CStringUtil::stringReplace(const std::string& strText, const std::string& strFrom,
                                       const std::string& strTo) {
  // An empty pattern is found at every position without moving nStart, so the loop would never
  // end.
  if (strFrom.empty()) return strText;
  std::string strResult;
  strResult.reserve(strText.size());
  size_t nStart = 0;
  for (;;) {
    size_t nFound = strText.find(strFrom, nStart);
    if (nFound == std::string::npos) break;
    strResult.append(strText, nStart, nFound - nStart);
    strResult += strTo;
    // Continues behind the match in the source text, so inserted text is not searched again: "aaa"
    // with "aa" replaced by "b" gives "ba".
    nStart = nFound + strFrom.size();
  }
  strResult.append(strText, nStart, std::string::npos);
  return strResult;
}

bool CStringUtil::stringEqual(const std::string& strA, const std::string& strB, bool bIgnoreCase) {
  return strA.size() == strB.size() &&
         SameBytes(strA.data(), strB.data(), strA.size(), bIgnoreCase);
}

bool CStringUtil::stringStartWith(const std::string& strText, const std::string& strPrefix,
                                  bool bIgnoreCase) {
  return strText.size() >= strPrefix.size() &&
         SameBytes(strText.data(), strPrefix.data(), strPrefix.size(), bIgnoreCase);
}

bool CStringUtil::stringEndWith(const std::string& strText, const std::string& strSuffix,
                                bool bIgnoreCase) {
  return strText.size() >= strSuffix.size() &&
         SameBytes(strText.data() + strText.size() - strSuffix.size(), strSuffix.data(),
                   strSuffix.size(), bIgnoreCase);
}

bool CStringUtil::stringContains(const std::string& strText, const std::string& strPart,
                                 bool bIgnoreCase) {
  if (strPart.size() > strText.size()) return false;
  for (size_t i = 0; i + strPart.size() <= strText.size(); ++i) {
    if (SameBytes(strText.data() + i, strPart.data(), strPart.size(), bIgnoreCase)) {
      return true;
    }
  }
  return false;
}

}  // namespace vek
