/*
 * Reads a flat JSON object into text values in two ways. Parse lets RapidJSON drive
 * CFieldsHandler, which appends a field at each top-level key and fills it from the value that
 * follows. ParseOnly walks the text by hand with CChosenScanner and copies just the values of the
 * wanted keys. Both demand that nothing but blanks follow the object, and both drop what they
 * gathered when the body turns out malformed, so a caller does not see half a message.
 */
#include "MessageFields.h"

#include <cstring>
#include <memory>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// Takes the members of one flat object straight from the reader's events,
// without building a document: values that are strings or integers as
// text, any other value (a number with a fraction, true, null, an array,
// an object) as its JSON text.
class CFieldsHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CFieldsHandler> {
 public:
  explicit CFieldsHandler(std::vector<CMessageFields::Field>& vecFields) : m_vecFields(vecFields) {}

  // m_nDepth counts the open containers: 0 before the object, 1 among its members, 2 or more
  // inside a nested value. The outermost brace is not passed to the writer, since its members
  // become fields. In {"a":[1]} the array raises the depth to 2 and its events go to the writer.
  bool StartObject() {
    if (m_nDepth++ == 0) return true;
    return Nested().StartObject();
  }
  bool EndObject(rapidjson::SizeType nMembers) {
    // The depth drops first, so 1 after the writer has taken the closing brace means that a
    // member's whole value is complete and can be stored.
    if (--m_nDepth == 0) return true;
    bool bOk = Nested().EndObject(nMembers);
    if (m_nDepth == 1) EndNested();
    return bOk;
  }
  bool StartArray() {
    // A body whose root is an array is refused here; returning false makes the reader stop with an
    // error.
    if (m_nDepth == 0) return false;
    ++m_nDepth;
    return Nested().StartArray();
  }
  bool EndArray(rapidjson::SizeType nElements) {
    --m_nDepth;
    bool bOk = Nested().EndArray(nElements);
    if (m_nDepth == 1) EndNested();
    return bOk;
  }
  bool Key(const char* pszKey, rapidjson::SizeType nLength, bool bCopy) {
    if (m_nDepth > 1) return Nested().Key(pszKey, nLength, bCopy);
    // The field starts with an empty value, and the next value event at this depth fills it
    // through back().
    m_vecFields.emplace_back(std::string(pszKey, nLength), std::string());
    return true;
  }
  bool String(const char* pszValue, rapidjson::SizeType nLength, bool bCopy) {
    if (m_nDepth > 1) return Nested().String(pszValue, nLength, bCopy);
    // Depth 0 means that the body is a bare string and not an object.
    if (m_nDepth == 0 || m_vecFields.empty()) return false;
    m_vecFields.back().second.assign(pszValue, nLength);
    return true;
  }
  // RapidJSON reports an integer by the smallest type that holds it, and all four integer events
  // end in Number. One too large for 64 bits arrives as a Double instead.
  bool Int64(int64_t nValue) { return Number(std::to_string(nValue)); }
  bool Uint64(uint64_t nValue) { return Number(std::to_string(nValue)); }
  bool Int(int nValue) { return Int64(nValue); }
  bool Uint(unsigned nValue) { return Uint64(nValue); }
  bool Double(double dValue) {
    if (m_nDepth > 1) return Nested().Double(dValue);
    // The writer formats the number anew, so 1.50 is kept as 1.5. A bare number as the whole body
    // also gets here, and EndNested refuses it because no field exists yet.
    Nested().Double(dValue);
    return EndNested();
  }
  bool Null() {
    return Other([](Writer& w) { return w.Null(); });
  }
  bool Bool(bool bValue) {
    return Other([bValue](Writer& w) { return w.Bool(bValue); });
  }

 private:
  using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

  bool Number(const std::string& strText) {
    if (m_nDepth > 1) return Nested().RawNumber(strText.data(), strText.size(), true);
    if (m_nDepth == 0 || m_vecFields.empty()) return false;
    m_vecFields.back().second = strText;
    return true;
  }
  template <typename Write>
  bool Other(Write fnWrite) {
    // Inside a nested value the word is just one more element; at depth 1 it is the whole value
    // and is stored at once.
    if (m_nDepth > 1) return fnWrite(Nested());
    if (m_nDepth == 0 || m_vecFields.empty()) return false;
    fnWrite(Nested());
    return EndNested();
  }
  // The writer of a value that is no string or integer, kept as JSON.
  Writer& Nested() {
    // The first event of a value creates the writer on an emptied buffer, and later events of the
    // same value continue it. Each value needs a new one because a RapidJSON writer takes a single
    // root.
    if (!m_pWriter) {
      m_buffer.Clear();
      m_pWriter.reset(new Writer(m_buffer));
    }
    return *m_pWriter;
  }
  bool EndNested() {
    if (m_vecFields.empty()) return false;
    m_vecFields.back().second.assign(m_buffer.GetString(), m_buffer.GetSize());
    // Dropping the writer makes the next Nested() clear the buffer; otherwise the next value would
    // be appended to this one.
    m_pWriter.reset();
    return true;
  }

  std::vector<CMessageFields::Field>& m_vecFields;
  int m_nDepth = 0;
  rapidjson::StringBuffer m_buffer;
  // Points into m_buffer, so it is declared after it and destroyed before it.
  std::unique_ptr<Writer> m_pWriter;
};

// A reading of one JSON object that keeps the values of a few keys and
// skips the rest, nested values included, without building anything: what
// a message's summary reads of every message.
class CChosenScanner {
 public:
  // Keeps references and pointers to the arguments, which must outlive the scanner. The flags in
  // pbFound must be false on entry, because a key already flagged is no longer looked for.
  CChosenScanner(const std::string& strText, const char* const* ppKeys, size_t nKeys,
                 std::string* pValues, bool* pbFound)
      : m_strText(strText),
        m_ppKeys(ppKeys),
        m_nKeys(nKeys < kMaxKeys ? nKeys : kMaxKeys),
        m_pValues(pValues),
        m_pbFound(pbFound) {
    for (size_t i = 0; i < m_nKeys; ++i) m_arrKeyLengths[i] = strlen(ppKeys[i]);
  }

  bool Object() {
    SkipBlanks();
    if (!Take('{')) return false;
    SkipBlanks();
    if (Take('}')) return AtEnd();
    for (;;) {
      SkipBlanks();
      // A key without escapes, as the module writes every one, is compared
      // where it stands.
      const char* pKey = nullptr;
      size_t nKey = 0;
      // A key with an escape has to be decoded before it can be compared; String also rejects
      // whatever is not a string, such as the brace after a trailing comma.
      if (!KeyInPlace(pKey, nKey)) {
        if (!String(&m_strKey)) return false;
        pKey = m_strKey.data();
        nKey = m_strKey.size();
      }
      SkipBlanks();
      if (!Take(':')) return false;
      SkipBlanks();
      std::string* pValue = nullptr;
      for (size_t i = 0; i < m_nKeys && pValue == nullptr; ++i) {
        // The flag makes the first member of a name win: {"ip":"a","ip":"b"} yields a. It is set
        // before the value is read, so a key whose value is null counts as found with an empty
        // value.
        if (!m_pbFound[i] && nKey == m_arrKeyLengths[i] && memcmp(pKey, m_ppKeys[i], nKey) == 0) {
          m_pbFound[i] = true;
          pValue = &m_pValues[i];
        }
      }
      // An unwanted value is still checked in full, as the scan must know where it ends.
      if (!Value(pValue, 0)) return false;
      SkipBlanks();
      if (Take('}')) return AtEnd();
      if (!Take(',')) return false;
    }
  }

 private:
  // Value and Nested call each other, so this bounds the stack that a hostile or broken body can
  // use. A number inside 64 nested containers is accepted, inside 65 it is refused.
  static constexpr int kMaxDepth = 64;
  // Sizes m_arrKeyLengths; the constructor ignores keys beyond it, and ParseOnly leaves their
  // values empty.
  static constexpr size_t kMaxKeys = 16;

  // A string at the position with no escape in it: true with its text's
  // place and the position past it; false, with the position unmoved, for
  // anything else.
  bool KeyInPlace(const char*& pKey, size_t& nKey) {
    // In {"ip":1} the position goes from 1, the opening quote, to 5, the colon, with nKey 2. A
    // backslash before the first quote found means that this quote may itself be escaped, so the
    // caller decodes instead.
    if (m_nPos >= m_strText.size() || m_strText[m_nPos] != '"') return false;
    const char* pBegin = m_strText.data() + m_nPos + 1;
    const size_t nLeft = m_strText.size() - m_nPos - 1;
    const char* pQuote = static_cast<const char*>(memchr(pBegin, '"', nLeft));
    if (pQuote == nullptr ||
        memchr(pBegin, '\\', static_cast<size_t>(pQuote - pBegin)) != nullptr) {
      return false;
    }
    pKey = pBegin;
    nKey = static_cast<size_t>(pQuote - pBegin);
    m_nPos = static_cast<size_t>(pQuote - m_strText.data()) + 1;
    return true;
  }

  bool AtEnd() {
    SkipBlanks();
    return m_nPos == m_strText.size();
  }
  void SkipBlanks() {
    while (m_nPos < m_strText.size() && (m_strText[m_nPos] == ' ' || m_strText[m_nPos] == '\t' ||
                                         m_strText[m_nPos] == '\n' || m_strText[m_nPos] == '\r')) {
      ++m_nPos;
    }
  }
  bool Take(char c) {
    if (m_nPos >= m_strText.size() || m_strText[m_nPos] != c) return false;
    ++m_nPos;
    return true;
  }
  // A value into `pValue` (a string's text, an integer's digits; nothing
  // for others), or skipped when null.
  bool Value(std::string* pValue, int nDepth) {
    if (m_nPos >= m_strText.size() || nDepth > kMaxDepth) return false;
    const char c = m_strText[m_nPos];
    if (c == '"') return String(pValue);
    if (c == '{' || c == '[') return Nested(nDepth);
    if (c == '-' || (c >= '0' && c <= '9')) return Number(pValue);
    for (const char* pszWord : {"true", "false", "null"}) {
      const size_t nLength = strlen(pszWord);
      // The words are recognised but store nothing. Letters glued to one, as in truex, are caught
      // by the caller, which then finds neither a comma nor a closing bracket.
      if (m_strText.compare(m_nPos, nLength, pszWord) == 0) {
        m_nPos += nLength;
        return true;
      }
    }
    return false;
  }
  bool Nested(int nDepth) {
    const char cClose = m_strText[m_nPos] == '{' ? '}' : ']';
    const bool bObject = cClose == '}';
    ++m_nPos;
    SkipBlanks();
    // An empty container is settled here, so that in the loop a closing bracket right after a
    // comma is an error.
    if (Take(cClose)) return true;
    for (;;) {
      SkipBlanks();
      if (bObject) {
        if (!String(nullptr)) return false;
        SkipBlanks();
        if (!Take(':')) return false;
        SkipBlanks();
      }
      if (!Value(nullptr, nDepth + 1)) return false;
      SkipBlanks();
      if (Take(cClose)) return true;
      if (!Take(',')) return false;
    }
  }
  bool Number(std::string* pValue) {
    const size_t nStart = m_nPos;
    if (m_strText[m_nPos] == '-') ++m_nPos;
    size_t nDigits = m_nPos;
    while (m_nPos < m_strText.size() && m_strText[m_nPos] >= '0' && m_strText[m_nPos] <= '9') {
      ++m_nPos;
    }
    // At least one digit must follow the sign, and likewise the point and the exponent below.
    if (m_nPos == nDigits) return false;
    bool bInteger = true;
    if (m_nPos < m_strText.size() && m_strText[m_nPos] == '.') {
      bInteger = false;
      ++m_nPos;
      nDigits = m_nPos;
      while (m_nPos < m_strText.size() && m_strText[m_nPos] >= '0' && m_strText[m_nPos] <= '9') {
        ++m_nPos;
      }
      if (m_nPos == nDigits) return false;
    }
    if (m_nPos < m_strText.size() && (m_strText[m_nPos] == 'e' || m_strText[m_nPos] == 'E')) {
      bInteger = false;
      ++m_nPos;
      if (m_nPos < m_strText.size() && (m_strText[m_nPos] == '+' || m_strText[m_nPos] == '-')) {
        ++m_nPos;
      }
      nDigits = m_nPos;
      while (m_nPos < m_strText.size() && m_strText[m_nPos] >= '0' && m_strText[m_nPos] <= '9') {
        ++m_nPos;
      }
      if (m_nPos == nDigits) return false;
    }
    // The text is copied as it stands, so -12 keeps its sign and no integer overflows, while 1.5
    // and 1e3 pass the check but leave the value empty.
    if (pValue != nullptr && bInteger) pValue->assign(m_strText, nStart, m_nPos - nStart);
    return true;
  }
  // Writes one code point in one to four bytes, six bits in each byte after the first. For U+00E9,
  // 0xc0 | 3 and 0x80 | 0x29 give c3 a9.
  static void AppendUtf8(std::string& strOut, uint32_t nCode) {
    if (nCode < 0x80) {
      strOut += static_cast<char>(nCode);
    } else if (nCode < 0x800) {
      strOut += static_cast<char>(0xc0 | (nCode >> 6));
      strOut += static_cast<char>(0x80 | (nCode & 0x3f));
    } else if (nCode < 0x10000) {
      strOut += static_cast<char>(0xe0 | (nCode >> 12));
      strOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3f));
      strOut += static_cast<char>(0x80 | (nCode & 0x3f));
    } else {
      strOut += static_cast<char>(0xf0 | (nCode >> 18));
      strOut += static_cast<char>(0x80 | ((nCode >> 12) & 0x3f));
      strOut += static_cast<char>(0x80 | ((nCode >> 6) & 0x3f));
      strOut += static_cast<char>(0x80 | (nCode & 0x3f));
    }
  }
  bool Hex4(uint32_t& nCode) {
    // The subtraction cannot wrap, because the position does not pass the end of the text.
    if (m_strText.size() - m_nPos < 4) return false;
    nCode = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_strText[m_nPos++];
      nCode <<= 4;
      if (c >= '0' && c <= '9') {
        nCode |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        nCode |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        nCode |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  // A string, decoded into `pValue` when given.
  bool String(std::string* pValue) {
    if (!Take('"')) return false;
    // ParseOnly's values are empty already, but m_strKey still holds the last key that was
    // decoded.
    if (pValue != nullptr) pValue->clear();
    for (;;) {
      // The run up to the next quote or backslash, as it is (a control
      // byte in it, which no JSON writer leaves, is taken as it is).
      const char* const pBegin = m_strText.data() + m_nPos;
      const size_t nLeft = m_strText.size() - m_nPos;
      const char* pQuote = static_cast<const char*>(memchr(pBegin, '"', nLeft));
      if (pQuote == nullptr) return false;
      const char* pEscape =
          static_cast<const char*>(memchr(pBegin, '\\', static_cast<size_t>(pQuote - pBegin)));
      // A backslash before the quote ends the run first, because that quote may be escaped. In
      // a\"b" the first run is a, the escape adds a quote, and the second run is b.
      const char* p = pEscape != nullptr ? pEscape : pQuote;
      const size_t nRun = static_cast<size_t>(p - m_strText.data());
      if (pValue != nullptr) pValue->append(pBegin, p);
      m_nPos = nRun + 1;
      if (m_strText[nRun] == '"') return true;
      if (m_nPos >= m_strText.size()) return false;
      const char cEscape = m_strText[m_nPos++];
      char cPlain = 0;
      switch (cEscape) {
        case '"':
          cPlain = '"';
          break;
        case '\\':
          cPlain = '\\';
          break;
        case '/':
          cPlain = '/';
          break;
        case 'b':
          cPlain = '\b';
          break;
        case 'f':
          cPlain = '\f';
          break;
        case 'n':
          cPlain = '\n';
          break;
        case 'r':
          cPlain = '\r';
          break;
        case 't':
          cPlain = '\t';
          break;
        case 'u': {
          uint32_t nCode = 0;
          if (!Hex4(nCode)) return false;
          if (nCode >= 0xd800 && nCode <= 0xdbff) {
            uint32_t nLow = 0;
            if (!Take('\\') || !Take('u') || !Hex4(nLow) || nLow < 0xdc00 || nLow > 0xdfff) {
              return false;
            }
            nCode = 0x10000 + ((nCode - 0xd800) << 10) + (nLow - 0xdc00);
          } else if (nCode >= 0xdc00 && nCode <= 0xdfff) {
            return false;
          }
          if (pValue != nullptr) AppendUtf8(*pValue, nCode);
          // Goes on with the next run; leaving the switch instead would append the zero byte in
          // cPlain.
          continue;
        }
        default:
          return false;
      }
      if (pValue != nullptr) *pValue += cPlain;
    }
  }

  const std::string& m_strText;
  const char* const* m_ppKeys;
  size_t m_nKeys;
  std::string* m_pValues;
  bool* m_pbFound;
  size_t m_arrKeyLengths[kMaxKeys] = {};
  size_t m_nPos = 0;
  // Holds a key that had to be decoded, reused from one such key to the next.
  std::string m_strKey;
};

}  // namespace

bool CMessageFields::ParseOnly(const std::string& strBody, const char* const* ppKeys, size_t nKeys,
                               std::string* pValues, bool* pbFound) {
  // The scanner needs the flags to let the first member win, so they are made here when the caller
  // wants none.
  std::unique_ptr<bool[]> pOwnFound(pbFound == nullptr ? new bool[nKeys] : nullptr);
  bool* pFound = pbFound != nullptr ? pbFound : pOwnFound.get();
  for (size_t i = 0; i < nKeys; ++i) {
    pValues[i].clear();
    // Flags left from an earlier call would make the scanner skip those keys.
    pFound[i] = false;
  }
  CChosenScanner scanner(strBody, ppKeys, nKeys, pValues, pFound);
  if (scanner.Object()) return true;
  // The scan may have stored values before it met the error, so they are wiped again.
  for (size_t i = 0; i < nKeys; ++i) {
    pValues[i].clear();
    pFound[i] = false;
  }
  return false;
}

bool CMessageFields::Parse(const std::string& strBody) {
  m_vecFields.clear();
  CFieldsHandler handler(m_vecFields);
  rapidjson::Reader reader;
  // Bounded by the length, so a NUL byte in the body does not pass for its end. The flag below
  // stops the reader after the root value, and Tell() then says where the check for trailing text
  // begins.
  rapidjson::MemoryStream stream(strBody.data(), strBody.size());
  // Nothing but blanks after the object.
  if (!reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, handler) || strBody.empty() ||
      strBody.find_first_not_of(" \t\r\n", stream.Tell()) != std::string::npos) {
    m_vecFields.clear();
    return false;
  }
  return true;
}

std::string CMessageFields::Get(const std::string& strKey, const std::string& strDefault) const {
  // Parse keeps repeated keys, and the first one wins here, as in ParseOnly.
  for (const Field& field : m_vecFields) {
    if (field.first == strKey) return field.second;
  }
  return strDefault;
}
