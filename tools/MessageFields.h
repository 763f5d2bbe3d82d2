#pragma once

#include <string>
#include <utility>
#include <vector>

// The fields of one message body as the module writes it: a flat JSON
// object whose values are strings or numbers. Parsed values are plain text:
// strings decoded from their JSON escapes (they may hold any byte, NUL
// included), numbers as written. RapidJSON stays inside this class.
class CMessageFields {
 public:
  using Field = std::pair<std::string, std::string>;

  CMessageFields() = default;

  // Parses `strBody`. True with the fields in their order; false, with no
  // field, when it is not a JSON object. Values that are neither strings nor
  // numbers (true, null, arrays, objects) are kept as their JSON text.
  bool Parse(const std::string& strBody);

  const std::vector<Field>& Fields() const { return m_vecFields; }

  // The value of `strKey`, or `strDefault` when the body has no such key.
  std::string Get(const std::string& strKey, const std::string& strDefault = "") const;

  // Parses `strBody` as Parse does but keeps only the values of the keys
  // `ppKeys` (`nKeys` of them; the first member of each name), in
  // `pValues` at the same places: a string's text, an integer's digits,
  // empty for a key the body lacks and for a value of another kind. Copies
  // nothing else, so it costs less for a few fields of many messages. True
  // when the body is a JSON object; false, with every value empty,
  // otherwise. `pbFound`, when given, tells which keys were there. At most
  // 16 keys; a control byte inside a string is taken as it is.
  static bool ParseOnly(const std::string& strBody, const char* const* ppKeys, size_t nKeys,
                        std::string* pValues, bool* pbFound = nullptr);

 private:
  std::vector<Field> m_vecFields;
};
