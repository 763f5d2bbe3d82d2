#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

// sshd's messages that no form of the module took, grouped by their form as
// a maintainer adding one would want them: the message with its addresses,
// numbers, user names, keys and long hexadecimal runs replaced by
// placeholders (<ADDR>, <N>, <USER>, <KEY>, <HEX>), each group with its
// count and its first message. At most kMaxGroups groups; the messages of
// further forms are only counted. Not thread-safe.
class CMissedLineGroups {
 public:
  void Add(const std::string& strMessage);

  // "N lines in G forms" and one line per group, the most frequent first:
  // its count, its form, and its first message; each indented by two
  // blanks, control bytes shown as "?".
  std::string Render() const;

  // The form of one message.
  static std::string FormOf(const std::string& strMessage);

  long long Lines() const { return m_nLines; }

  static constexpr size_t kMaxGroups = 1000;
  static constexpr size_t kMaxShown = 200;  // bytes of a form or message shown

 private:
  struct stGroup {
    long long nCount = 0;
    std::string strExample;
  };
  std::unordered_map<std::string, stGroup> m_mapGroups;
  long long m_nLines = 0;
  long long m_nUngrouped = 0;  // lines of forms beyond kMaxGroups
};
