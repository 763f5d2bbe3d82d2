#include "vek/LogMessage.h"

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

#include <charconv>

#include "vek/ClockControl.h"
#include "vek/MutexLockUtil.h"
#include "TimerService.h"

namespace vek {

namespace {

template <typename T>
void AppendDecimal(T nValue, std::string& strOut) {
  char szDigits[24];
  std::to_chars_result result = std::to_chars(szDigits, szDigits + sizeof(szDigits), nValue);
  strOut.append(szDigits, result.ptr);
}

const char kHexDigits[] = "0123456789abcdef";

void AppendHexEscape(unsigned char c, std::string& strOut) {
  const char szEscape[4] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0x0f]};
  strOut.append(szEscape, sizeof(szEscape));
}

// The length of the well-formed UTF-8 sequence at `p` (at most `nLeft`
// bytes), or 0 when the byte at `p` begins none: a stray continuation byte,
// an overlong form, a surrogate, a code point past U+10FFFF or a sequence
// cut short.
size_t Utf8SequenceLength(const unsigned char* p, size_t nLeft) {
  const unsigned char c = p[0];
  size_t nLength;
  unsigned char cMin = 0x80, cMax = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    nLength = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    nLength = 3;
    if (c == 0xe0) cMin = 0xa0;
    if (c == 0xed) cMax = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    nLength = 4;
    if (c == 0xf0) cMin = 0x90;
    if (c == 0xf4) cMax = 0x8f;
  } else {
    return 0;
  }
  if (nLeft < nLength || p[1] < cMin || p[1] > cMax) return 0;
  for (size_t i = 2; i < nLength; ++i) {
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  }
  return nLength;
}

// Appends `nSize` bytes of text that came from outside the program, so that
// the log line shows it without letting it act on whoever reads the log:
// control bytes (0x00-0x1f, 0x7f, and the C1 controls U+0080-U+009F, which
// terminals also obey) and bytes that are no well-formed UTF-8 as \xHH, a
// backslash as \\; everything else, valid UTF-8 included, as it is.
void AppendEscaped(const char* pText, size_t nSize, std::string& strOut) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pText);
  const unsigned char* const pEnd = p + nSize;
  while (p < pEnd) {
    const unsigned char* pPlain = p;
    while (p < pEnd && *p >= 0x20 && *p < 0x7f && *p != '\\') ++p;
    strOut.append(reinterpret_cast<const char*>(pPlain), static_cast<size_t>(p - pPlain));
    if (p == pEnd) break;
    if (*p == '\\') {
      strOut.append("\\\\", 2);
      ++p;
    } else if (*p < 0x80) {
      AppendHexEscape(*p++, strOut);
    } else {
      size_t nLength = Utf8SequenceLength(p, static_cast<size_t>(pEnd - p));
      if (nLength == 0) {
        AppendHexEscape(*p++, strOut);
      } else if (nLength == 2 && p[0] == 0xc2 && p[1] < 0xa0) {
        AppendHexEscape(p[0], strOut);
        AppendHexEscape(p[1], strOut);
        p += 2;
      } else {
        strOut.append(reinterpret_cast<const char*>(p), nLength);
        p += nLength;
      }
    }
  }
}

void AppendEscaped(const char* pszText, std::string& strOut) {
  AppendEscaped(pszText, strlen(pszText), strOut);
}

// One conversion of a printf format, as parsed.
struct stConversion {
  std::string strSpec;  // "%", flags, width, precision and length, '*' replaced by numbers
  char cLength = 0;     // 'H' hh, 'h', 'l', 'q' ll, 'j', 'z', 't', 'L', or 0
  char cConversion = 0;
};

// Formats one conversion whose argument the caller took, with the C
// library, into `strOut`.
template <typename T>
void AppendFormatted(const stConversion& conv, T value, std::string& strOut) {
  char szBuffer[128];
  int nLen = snprintf(szBuffer, sizeof(szBuffer), conv.strSpec.c_str(), value);
  if (nLen < 0) return;
  if (static_cast<size_t>(nLen) < sizeof(szBuffer)) {
    strOut.append(szBuffer, static_cast<size_t>(nLen));
    return;
  }
  std::string strLong(static_cast<size_t>(nLen), '\0');
  snprintf(&strLong[0], strLong.size() + 1, conv.strSpec.c_str(), value);
  strOut += strLong;
}

// As AppendFormatted, for text that came from the argument: escaped.
template <typename T>
void AppendFormattedText(const stConversion& conv, T value, std::string& strOut) {
  std::string strText;
  AppendFormatted(conv, value, strText);
  AppendEscaped(strText.data(), strText.size(), strOut);
}

// Parses the conversion that begins at `pszPercent` (its "%"), taking the
// numbers of a "*" width or precision from `args`. False at anything this
// formatter does not know (a positional argument among them).
bool ParseConversion(const char*& pszAt, va_list& args, stConversion& conv) {
  const char* p = pszAt + 1;
  conv.strSpec.assign(1, '%');
  while (*p != '\0' && strchr("-+ #0'I", *p) != nullptr) conv.strSpec += *p++;
  for (int nPart = 0; nPart < 2; ++nPart) {
    if (nPart == 1) {
      if (*p != '.') break;
      conv.strSpec += *p++;
    }
    if (*p == '*') {
      AppendDecimal(va_arg(args, int), conv.strSpec);
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') conv.strSpec += *p++;
      if (*p == '$') return false;
    }
  }
  conv.cLength = 0;
  if (p[0] == 'h' && p[1] == 'h') {
    conv.cLength = 'H';
  } else if (p[0] == 'l' && p[1] == 'l') {
    conv.cLength = 'q';
  } else if (*p != '\0' && strchr("hlqjztL", *p) != nullptr) {
    conv.cLength = *p;
  }
  while (*p != '\0' && strchr("hlqjztL", *p) != nullptr) conv.strSpec += *p++;
  conv.cConversion = *p;
  if (*p == '\0' || strchr("diouxXeEfFgGaAcspnm%", *p) == nullptr) return false;
  conv.strSpec += *p++;
  pszAt = p;
  return true;
}

// Takes the argument of one parsed conversion and appends it. The text of %s,
// %c and %m arguments is escaped; a %n writes nothing anywhere.
void AppendConversion(const stConversion& conv, va_list& args, int nSavedErrno,
                      std::string& strOut) {
  switch (conv.cConversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      switch (conv.cLength) {
        case 'l':
          AppendFormatted(conv, va_arg(args, long), strOut);
          break;
        case 'q':
        case 'L':
          AppendFormatted(conv, va_arg(args, long long), strOut);
          break;
        case 'j':
          AppendFormatted(conv, va_arg(args, intmax_t), strOut);
          break;
        case 'z':
          AppendFormatted(conv, va_arg(args, size_t), strOut);
          break;
        case 't':
          AppendFormatted(conv, va_arg(args, ptrdiff_t), strOut);
          break;
        default:  // hh and h arrive promoted to int
          AppendFormatted(conv, va_arg(args, int), strOut);
          break;
      }
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (conv.cLength == 'L') {
        AppendFormatted(conv, va_arg(args, long double), strOut);
      } else {
        AppendFormatted(conv, va_arg(args, double), strOut);
      }
      break;
    case 'c':
      if (conv.cLength == 'l') {
        AppendFormattedText(conv, va_arg(args, wint_t), strOut);
      } else {
        AppendFormattedText(conv, va_arg(args, int), strOut);
      }
      break;
    case 's':
      if (conv.cLength == 'l') {
        AppendFormattedText(conv, va_arg(args, const wchar_t*), strOut);
      } else {
        AppendFormattedText(conv, va_arg(args, const char*), strOut);
      }
      break;
    case 'p':
      AppendFormatted(conv, va_arg(args, void*), strOut);
      break;
    case 'n':
      (void)va_arg(args, void*);
      break;
    case 'm': {
      char szError[256];
      AppendEscaped(strerror_r(nSavedErrno, szError, sizeof(szError)), strOut);
      break;
    }
    default:  // '%'
      strOut += '%';
      break;
  }
}

// Formats the whole of `pszFormat` with the C library and escapes all of
// it: for a format that FormatInto does not read.
void FormatWhole(std::string& strOut, const char* pszFormat, va_list args) {
  std::string strRaw(256, '\0');
  va_list argsCopy;
  va_copy(argsCopy, args);
  int nLen = vsnprintf(&strRaw[0], strRaw.size() + 1, pszFormat, argsCopy);
  va_end(argsCopy);
  strOut.clear();
  if (nLen < 0) return;
  if (static_cast<size_t>(nLen) > strRaw.size()) {
    strRaw.resize(static_cast<size_t>(nLen));
    vsnprintf(&strRaw[0], strRaw.size() + 1, pszFormat, args);
  }
  strRaw.resize(static_cast<size_t>(nLen));
  AppendEscaped(strRaw.data(), strRaw.size(), strOut);
}

// Formats `pszFormat` with `args` into `strOut`, whose memory is reused
// from line to line. The format's own text is taken as it is; what the
// arguments bring is escaped (AppendEscaped). The conversions that log
// lines use most (%s, %d, %ld, %u, %lu, %c and %%, without flags, width or
// precision) are formatted here directly, the others one at a time by the C
// library. A format this formatter does not read (positional arguments)
// goes whole to the C library, and the whole line is escaped.
void FormatInto(std::string& strOut, const char* pszFormat, va_list args, int nSavedErrno) {
  strOut.clear();
  va_list argsLeft;
  va_copy(argsLeft, args);
  const char* pszText = pszFormat;
  stConversion conv;
  for (;;) {
    const char* pszPercent = strchr(pszText, '%');
    if (pszPercent == nullptr) {
      strOut.append(pszText);
      break;
    }
    strOut.append(pszText, static_cast<size_t>(pszPercent - pszText));
    const char* pszSpec = pszPercent + 1;
    const bool bLong = pszSpec[0] == 'l' && pszSpec[1] != 'l';
    if (bLong) ++pszSpec;
    bool bPlain = true;
    switch (*pszSpec) {
      case 's': {
        if (bLong) {
          bPlain = false;
          break;
        }
        const char* pszArg = va_arg(argsLeft, const char*);
        AppendEscaped(pszArg != nullptr ? pszArg : "(null)", strOut);
        break;
      }
      case 'd':
        if (bLong) {
          AppendDecimal(va_arg(argsLeft, long), strOut);
        } else {
          AppendDecimal(va_arg(argsLeft, int), strOut);
        }
        break;
      case 'u':
        if (bLong) {
          AppendDecimal(va_arg(argsLeft, unsigned long), strOut);
        } else {
          AppendDecimal(va_arg(argsLeft, unsigned int), strOut);
        }
        break;
      case 'c':
        if (bLong) {
          bPlain = false;
          break;
        }
        {
          const char c = static_cast<char>(va_arg(argsLeft, int));
          AppendEscaped(&c, 1, strOut);
        }
        break;
      case '%':
        if (bLong) {
          bPlain = false;
          break;
        }
        strOut += '%';
        break;
      default:
        bPlain = false;
        break;
    }
    if (bPlain) {
      pszText = pszSpec + 1;
      continue;
    }
    pszText = pszPercent;
    if (!ParseConversion(pszText, argsLeft, conv)) {
      va_end(argsLeft);
      FormatWhole(strOut, pszFormat, args);
      return;
    }
    AppendConversion(conv, argsLeft, nSavedErrno, strOut);
  }
  va_end(argsLeft);
}

void WriteToStderr(int nLevel, const std::string& strFile, int nLine, const std::string& strText,
                   std::string& strOut) {
  long long nWallMs = CTimerService::Instance()->NowWallMs();
  time_t tSeconds = static_cast<time_t>(nWallMs / 1000);
  struct tm tmLocal = {};
  localtime_r(&tSeconds, &tmLocal);
  char szStamp[64];
  size_t nStamp = strftime(szStamp, sizeof(szStamp), "%Y-%m-%d %H:%M:%S", &tmLocal);
  snprintf(szStamp + nStamp, sizeof(szStamp) - nStamp, ".%03d L%d ",
           static_cast<int>(nWallMs % 1000), nLevel);
  strOut = szStamp;
  if (!strFile.empty()) {
    strOut += strFile;
    strOut += ':';
    strOut += std::to_string(nLine);
    strOut += ' ';
  }
  strOut += strText;
  strOut += '\n';
  fwrite(strOut.data(), 1, strOut.size(), stderr);
}

}  // namespace

CLogMessage::CLogMessage() : m_nMaxLevel(VEK_LOG_INFO) {}

CLogMessage* CLogMessage::GetInstance() {
  // Never deleted, so static destructors and late threads can still log.
  static CLogMessage* const s_pInstance = new CLogMessage();
  return s_pInstance;
}

void CLogMessage::log(VekLogLevel eLevel, const char* pszFile, int nLine, const char* pszFormat,
                      ...) {
  if (pszFormat == nullptr) return;
  const int nSavedErrno = errno;  // for %m
  CMutexLockUtil guard(&m_lock);
  if (static_cast<int>(eLevel) > m_nMaxLevel) return;
  // Formatted once, under the lock, into memory kept from line to line.
  va_list args;
  va_start(args, pszFormat);
  FormatInto(m_strText, pszFormat, args, nSavedErrno);
  va_end(args);
  m_strFile.assign(pszFile != nullptr ? pszFile : "");
  EmitLocked(eLevel, m_strFile, nLine, m_strText);
}

void CLogMessage::WriteLogMessage(const std::string& strText, VekLogLevel eLevel) {
  CMutexLockUtil guard(&m_lock);
  if (static_cast<int>(eLevel) > m_nMaxLevel) return;
  m_strFile.clear();
  m_strText.clear();
  AppendEscaped(strText.data(), strText.size(), m_strText);
  EmitLocked(eLevel, m_strFile, 0, m_strText);
}

void CLogMessage::SetMaxLevel(int nLevel) {
  CMutexLockUtil guard(&m_lock);
  m_nMaxLevel = nLevel;
}

int CLogMessage::GetMaxLevel() const {
  CMutexLockUtil guard(&m_lock);
  return m_nMaxLevel;
}

void CLogMessage::SetSink(LogSink sink) {
  CMutexLockUtil guard(&m_lock);
  m_sink = std::move(sink);
}

void CLogMessage::EmitLocked(int nLevel, const std::string& strFile, int nLine,
                             const std::string& strText) {
  if (m_sink) {
    m_sink(nLevel, strFile, nLine, strText);
    // What the sink keeps for the end of a timer round is written soon
    // even while no timer fires.
    CClockControl::RequestTimerRound();
  } else {
    WriteToStderr(nLevel, strFile, nLine, strText, m_strLine);
  }
}

}  // namespace vek
