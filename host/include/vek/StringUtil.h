#pragma once

#include <string>
#include <vector>

namespace vek {

// Byte-string helpers. No character-set conversion is done.
class CStringUtil {
 public:
  // The number as text in `nBase` (2 to 36; 10 otherwise). `pOk`, when given,
  // is set to true.
  static std::string IntToString(long nValue, bool* pOk = nullptr, int nBase = 10);

  // The number that `strText` spells in `nBase`, after optional white space
  // and sign. `pOk` (may be null) is true only when the whole text, but for
  // white space at its ends, is a number in range. On failure the result is
  // the value of the leading digits (0 when there are none), clamped to the
  // range of long on overflow.
  static long StringToInt(const std::string& strText, bool* pOk = nullptr, int nBase = 10);

  // printf-style formatting into a string.
  static std::string strprintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

  // The pieces of `strText` between occurrences of `strSep`, in order. With
  // `bKeepEmpty` true every piece is kept, empty ones included, so piece i is
  // the text after the i-th separator: "a::b" split at ":" gives "a", "", "b".
  // With false empty pieces are dropped. An empty text gives one empty piece
  // when kept, none otherwise; an empty separator gives the text itself.
  static std::vector<std::string> stringSplit(const std::string& strText, const std::string& strSep,
                                              bool bKeepEmpty);

  // `strText` without white space (blank, \t, \n, \v, \f, \r) at both ends.
  static std::string stringTrimmed(const std::string& strText);

  // `strText` with every occurrence of `strFrom` replaced by `strTo`, left to
  // right without overlap. An empty `strFrom` changes nothing.
  static std::string stringReplace(const std::string& strText, const std::string& strFrom,
                                   const std::string& strTo);

  // Comparisons; `bIgnoreCase` compares ASCII letters without regard to case.
  static bool stringEqual(const std::string& strA, const std::string& strB, bool bIgnoreCase);
  static bool stringStartWith(const std::string& strText, const std::string& strPrefix,
                              bool bIgnoreCase);
  static bool stringEndWith(const std::string& strText, const std::string& strSuffix,
                            bool bIgnoreCase);
  static bool stringContains(const std::string& strText, const std::string& strPart,
                             bool bIgnoreCase);
};

}  // namespace vek
