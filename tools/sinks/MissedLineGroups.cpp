#include "sinks/MissedLineGroups.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether `strText` holds `pszWord` at `nPos`.
bool HasAt(const std::string& strText, size_t nPos, const char* pszWord) {
  return strText.compare(nPos, strlen(pszWord), pszWord) == 0;
}

// The end of a run of address characters at `nPos` when it is an address:
// a dotted quad, or hexadecimal groups with at least two colons.
size_t AddressEnd(const std::string& strText, size_t nPos) {
  size_t nEnd = nPos;
  int nDots = 0;
  int nColons = 0;
  bool bHexLetter = false;
  while (nEnd < strText.size()) {
    char c = strText[nEnd];
    if (c == '.') {
      ++nDots;
    } else if (c == ':') {
      ++nColons;
    } else if (IsHex(c)) {
      bHexLetter = bHexLetter || !IsDigit(c);
    } else {
      break;
    }
    ++nEnd;
  }
  // A run ending in ":" or "." ends before it ("ADDR:" of "port 22:").
  while (nEnd > nPos && (strText[nEnd - 1] == ':' || strText[nEnd - 1] == '.')) {
    --nEnd;
    if (strText[nEnd] == ':') --nColons;
    if (strText[nEnd] == '.') --nDots;
  }
  if (nDots == 3 && nColons == 0 && !bHexLetter) return nEnd;
  if (nColons >= 2 && nDots == 0) return nEnd;
  if (nColons >= 2 && nDots == 3) return nEnd;  // ::ffff:192.0.2.7
  return std::string::npos;
}

// The words after which sshd writes a user name ("user=" of PAM's lines).
const char* const kUserWords[] = {"user ", "for ", "user="};
// Words after "for " that are no user's.
const char* const kNotUsers[] = {"user ", "invalid ", "illegal ", "connection ", "authenticating "};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string CMissedLineGroups::FormOf(const std::string& strMessage) {
  std::string strForm;
  strForm.reserve(strMessage.size());
  size_t i = 0;
  bool bWordStart = true;
  while (i < strMessage.size() && strForm.size() < kMaxShown) {
    const char c = strMessage[i];
    if (bWordStart) {
      // A user name after its word, up to a blank or "(".
      bool bUser = false;
      for (const char* pszWord : kUserWords) {
        const size_t nWord = strlen(pszWord);
        if (strForm.size() >= nWord &&
            strForm.compare(strForm.size() - nWord, nWord, pszWord) == 0) {
          bUser = true;
          for (const char* pszNot : kNotUsers) bUser = bUser && !HasAt(strMessage, i, pszNot);
        }
      }
      // A quoted word after "for " is a name of something else ('memlock').
      if (bUser && !IsBlank(c) && c != '<' && c != '\'') {
        size_t nEnd = i;
        while (nEnd < strMessage.size() && !IsBlank(strMessage[nEnd]) && strMessage[nEnd] != '(') {
          ++nEnd;
        }
        // An address or a number where a user would be is that.
        if (AddressEnd(strMessage, i) == std::string::npos && !IsDigit(c)) {
          strForm += "<USER>";
          i = nEnd;
          bWordStart = false;
          continue;
        }
      }
      size_t nAddress = AddressEnd(strMessage, i);
      if (nAddress != std::string::npos) {
        strForm += "<ADDR>";
        i = nAddress;
        bWordStart = false;
        continue;
      }
      if (HasAt(strMessage, i, "SHA256:") || HasAt(strMessage, i, "MD5:")) {
        while (i < strMessage.size() && !IsBlank(strMessage[i]) && strMessage[i] != ',') ++i;
        strForm += "<KEY>";
        bWordStart = false;
        continue;
      }
      size_t nHex = i;
      while (nHex < strMessage.size() && IsHex(strMessage[nHex])) ++nHex;
      if (nHex - i >= 12) {
        strForm += "<HEX>";
        i = nHex;
        bWordStart = false;
        continue;
      }
    }
    // A number, but not the digits of a word ("ssh2", "ED25519", "sha1").
    if (IsDigit(c) && (i == 0 || !(IsLetter(strMessage[i - 1]) || IsDigit(strMessage[i - 1])))) {
      while (i < strMessage.size() && IsDigit(strMessage[i])) ++i;
      strForm += "<N>";
      bWordStart = false;
      continue;
    }
    strForm += c;
    bWordStart = IsBlank(c) || c == '[' || c == '(' || c == '=' || c == '"' || c == ',';
    ++i;
  }
  return strForm;
}

void CMissedLineGroups::Add(const std::string& strMessage) {
  ++m_nLines;
  std::string strForm = FormOf(strMessage);
  auto it = m_mapGroups.find(strForm);
  if (it == m_mapGroups.end()) {
    if (m_mapGroups.size() >= kMaxGroups) {
      ++m_nUngrouped;
      return;
    }
    it = m_mapGroups.emplace(std::move(strForm), stGroup()).first;
    it->second.strExample = strMessage.substr(0, kMaxShown);
  }
  ++it->second.nCount;
}

std::string CMissedLineGroups::Render() const {
  auto shown = [](std::string strText) {
    for (char& c : strText) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return strText;
  };
  std::vector<const std::pair<const std::string, stGroup>*> vecGroups;
  for (const auto& group : m_mapGroups) vecGroups.push_back(&group);
  std::sort(vecGroups.begin(), vecGroups.end(), [](const auto* a, const auto* b) {
    if (a->second.nCount != b->second.nCount) return a->second.nCount > b->second.nCount;
    return a->first < b->first;
  });
  std::string strOut = "  sshd lines no form recognised: " + std::to_string(m_nLines) + " in " +
                       std::to_string(vecGroups.size()) + " forms\n";
  for (const auto* pGroup : vecGroups) {
    strOut += "    " + std::to_string(pGroup->second.nCount) + "  " + shown(pGroup->first) + "\n";
    strOut += "      e.g. " + shown(pGroup->second.strExample) + "\n";
  }
  if (m_nUngrouped > 0) {
    strOut += "    " + std::to_string(m_nUngrouped) + " more lines of forms beyond the first " +
              std::to_string(kMaxGroups) + "\n";
  }
  return strOut;
}
