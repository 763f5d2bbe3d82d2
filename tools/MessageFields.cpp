#include "MessageFields.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

bool CMessageFields::Parse(const std::string& strBody) {
  m_vecFields.clear();
  rapidjson::Document document;
  document.Parse(strBody.data(), strBody.size());
  if (document.HasParseError() || !document.IsObject()) return false;
  // Const iterators: RapidJSON's comparison of mutable ones is ambiguous in C++20.
  const rapidjson::Value& object = document;
  for (auto member = object.MemberBegin(); member != object.MemberEnd(); ++member) {
    std::string strKey(member->name.GetString(), member->name.GetStringLength());
    const rapidjson::Value& value = member->value;
    std::string strValue;
    if (value.IsString()) {
      strValue.assign(value.GetString(), value.GetStringLength());
    } else if (value.IsInt64()) {
      strValue = std::to_string(value.GetInt64());
    } else if (value.IsUint64()) {
      strValue = std::to_string(value.GetUint64());
    } else {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
      value.Accept(writer);
      strValue.assign(buffer.GetString(), buffer.GetSize());
    }
    m_vecFields.emplace_back(std::move(strKey), std::move(strValue));
  }
  return true;
}

std::string CMessageFields::Get(const std::string& strKey, const std::string& strDefault) const {
  for (const Field& field : m_vecFields) {
    if (field.first == strKey) return field.second;
  }
  return strDefault;
}
