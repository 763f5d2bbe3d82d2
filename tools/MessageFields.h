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

 private:
  std::vector<Field> m_vecFields;
};
