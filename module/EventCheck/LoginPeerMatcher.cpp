#include "EventCheck/LoginPeerMatcher.h"

namespace {

// What may stand before sshd's phrase in its message: the level and facility
// of a PAM failure, and the syslog daemon's summary of a repeated message.
const char kPamPrefix[] = "(?:error: )?(?:PAM: )?";
const char kRepeated[] = R"((?:message repeated \S+ times: \[ )?)";

// The phrases that begin the messages the classification patterns take, by
// number.
enum Phrase {
  kFailedPassword,
  kFailedKeyboard,
  kFailedPublickey,
  kAuthFailure,
  kAcceptedPassword,
  kAcceptedKeyboard,
  kAcceptedPublickey,
  kPhraseCount
};
const char* const kPhraseTexts[kPhraseCount] = {
    "Failed password for ",    "Failed keyboard-interactive/pam for ",
    "Failed publickey for ",   "Authentication failure for ",
    "Accepted password for ",  "Accepted keyboard-interactive/pam for ",
    "Accepted publickey for ",
};

// sshd's own ending of a message: the peer's port, the protocol, and the
// bracket that closes a "message repeated" summary.
const char kPortEnd[] = R"( port \d+(?: ssh[12])?\]?\s*$)";
const char kPortCaptureEnd[] = R"( port (\d+)(?: ssh[12])?\]?\s*$)";
// A public-key message ends with the key's type and fingerprint...
const char kKeyEnd[] = R"( port (\d+) ssh[12]: (\S+) (\S+)\]?\s*$)";
// ...or, for a certificate, goes on with its id, serial and authority.
const char kCertificateEnd[] = R"( port (\d+) ssh[12]: (\S+) (\S+) ID .*$)";
// Words sshd puts before the names of users that do not exist.
const char kNotInvalid[] = "(?!invalid user |illegal user )";
// The user is greedy, so the peer is the last "from" that sshd's ending
// follows; in a certificate message the peer is the first one.
const char kPeer[] = R"((.*) from (\S+))";
const char kFirstPeer[] = R"((.*?) from (\S+))";

struct stFormText {
  int nSlot;
  int nPhrase;
  bool bCertificate;
  std::string strPattern;
};

// One form per classification pattern, in the order in which the
// classification chain tries them.
std::vector<stFormText> FormTexts() {
  const std::string strStart = std::string(kPamPrefix) + kRepeated;
  const std::string strNot = kNotInvalid;
  return {
      {5, kFailedPassword, false,
       std::string(kPamPrefix) + R"(message repeated (\S+) times: \[ Failed password for )" +
           strNot + kPeer + kPortEnd},
      {4, kFailedPassword, false, strStart + "Failed password for " + strNot + kPeer + kPortEnd},
      {13, kFailedKeyboard, false,
       strStart + "Failed keyboard-interactive/pam for " + strNot + kPeer + kPortEnd},
      {11, kAuthFailure, false,
       strStart + "Authentication failure for " + strNot + kPeer + R"(\s*$)"},
      {9, kFailedPublickey, false,
       strStart + "Failed publickey for invalid user " + kPeer + kKeyEnd},
      {9, kFailedPublickey, true,
       strStart + "Failed publickey for invalid user " + kFirstPeer + kCertificateEnd},
      {8, kFailedPublickey, false, strStart + "Failed publickey for " + strNot + kPeer + kKeyEnd},
      {8, kFailedPublickey, true,
       strStart + "Failed publickey for " + strNot + kFirstPeer + kCertificateEnd},
      {6, kAcceptedPassword, false, strStart + "Accepted password for " + kPeer + kPortCaptureEnd},
      {12, kAcceptedKeyboard, false,
       strStart + "Accepted keyboard-interactive/pam for " + kPeer + kPortCaptureEnd},
      {7, kAcceptedPublickey, false, strStart + "Accepted publickey for " + kPeer + kKeyEnd},
      {7, kAcceptedPublickey, true,
       strStart + "Accepted publickey for " + kFirstPeer + kCertificateEnd},
      {2, kFailedPassword, false,
       strStart + "Failed password for invalid user " + kPeer + kPortEnd},
      {3, kFailedKeyboard, false,
       strStart + "Failed keyboard-interactive/pam for invalid user " + kPeer + kPortEnd},
  };
}

// The message start: a prefix, then one phrase, each its own group, so the
// group that took part tells the phrase.
std::string MessagePattern() {
  std::string strPattern = std::string(kPamPrefix) + kRepeated + "(?:";
  for (int nPhrase = 0; nPhrase < kPhraseCount; ++nPhrase) {
    if (nPhrase != 0) strPattern += "|";
    strPattern += std::string("(") + kPhraseTexts[nPhrase] + ")";
  }
  return strPattern + ")";
}

}  // namespace

bool CLoginPeerMatcher::Init() {
  if (!m_vecForms.empty()) return true;
  if (!m_regLoader.BuildReg(MessagePattern(), m_pMessage) ||
      !m_regLoader.BuildReg(" from ", m_pFrom) ||
      !m_regLoader.BuildReg(R"( from \S+ port \d+ ssh[12]: \S+ \S+)", m_pKeyPeer)) {
    return false;
  }
  std::vector<stForm> vecForms;
  for (const stFormText& text : FormTexts()) {
    stForm form{text.nSlot, text.nPhrase, text.bCertificate, nullptr};
    if (!m_regLoader.BuildReg(text.strPattern, form.pReg)) return false;
    vecForms.push_back(form);
  }
  m_vecPhraseWords.clear();
  for (const char* pszPhrase : kPhraseTexts) {
    m_vecPhraseWords.push_back(CPcreHolder::LowerAscii(pszPhrase));
  }
  m_vecForms.swap(vecForms);
  return true;
}

bool CLoginPeerMatcher::Run(linked_ptr<CPcreHolder>& pReg, const std::string& strLine, int nStart,
                            bool bAnchored, std::vector<int>& vecOffsets, int& nGroups) {
  if (!pReg) return false;
  vecOffsets.assign((pReg->GetCaptureCount() + 1) * 3, 0);
  nGroups = pReg->Exec(strLine, nStart, bAnchored, vecOffsets.data(),
                       static_cast<int>(vecOffsets.size()));
  return nGroups > 0;
}

bool CLoginPeerMatcher::FindMessage(const std::string& strLine, stMessage& message) {
  // Matching ignores case only for the letters A to Z (the default character
  // tables), so a line that holds none of the phrases with those letters
  // lower-cased is no login message, without running a pattern.
  const std::string strLower = CPcreHolder::LowerAscii(strLine);
  bool bAnyPhrase = false;
  for (const std::string& strWord : m_vecPhraseWords) {
    if (strLower.find(strWord) != std::string::npos) {
      bAnyPhrase = true;
      break;
    }
  }
  if (!bAnyPhrase) return false;
  // The message begins at the start of a line that carries no tag, or right
  // after the tag's ": ", the first in the line: the header before it holds
  // none, and whatever the client chose comes after it.
  size_t nFirst = strLine.find_first_not_of(" \t");
  size_t nTag = strLine.find(": ");
  for (size_t nCandidate : {nFirst, nTag == std::string::npos ? nTag : nTag + 2}) {
    if (nCandidate == std::string::npos) continue;
    std::vector<int> vecOffsets;
    int nGroups = 0;
    if (!Run(m_pMessage, strLine, static_cast<int>(nCandidate), true, vecOffsets, nGroups)) {
      continue;
    }
    message.nStart = static_cast<int>(nCandidate);
    message.nPhraseEnd = vecOffsets[1];
    message.nPhrase = -1;
    for (int nGroup = 1; nGroup < nGroups; ++nGroup) {
      if (vecOffsets[2 * nGroup] >= 0) message.nPhrase = nGroup - 1;
    }
    return true;
  }
  return false;
}

int CLoginPeerMatcher::CountKeyPeers(const std::string& strLine, int nStart) {
  int nCount = 0;
  std::vector<int> vecOffsets;
  int nGroups = 0;
  while (Run(m_pKeyPeer, strLine, nStart, false, vecOffsets, nGroups)) {
    ++nCount;
    nStart = vecOffsets[0] + 1;
  }
  return nCount;
}

CLoginPeerMatcher::MatchResult CLoginPeerMatcher::Match(const std::string& strLine,
                                                        const stMessage& message, int& nSlot,
                                                        std::vector<std::string>& vecCaptures) {
  std::vector<int> vecOffsets;
  for (stForm& form : m_vecForms) {
    if (form.nPhrase != message.nPhrase) continue;
    int nGroups = 0;
    if (!Run(form.pReg, strLine, message.nStart, true, vecOffsets, nGroups)) continue;
    std::vector<std::string> vecFound;
    for (int i = 1; i < nGroups; ++i) {
      int nBegin = vecOffsets[2 * i];
      int nEnd = vecOffsets[2 * i + 1];
      if (nBegin < 0 || nEnd < nBegin) return kUnshaped;
      vecFound.push_back(strLine.substr(nBegin, nEnd - nBegin));
    }
    // The id of a certificate comes after the peer and was chosen by whoever
    // made the certificate: with a second peer-shaped text in the line, the
    // first one is sshd's only when the user name before it has no blank.
    if (form.bCertificate && CountKeyPeers(strLine, message.nStart) > 1 &&
        vecFound[0].find_first_of(" \t") != std::string::npos) {
      return kAmbiguous;
    }
    nSlot = form.nSlot;
    vecCaptures.swap(vecFound);
    return kShaped;
  }
  return kUnshaped;
}

bool CLoginPeerMatcher::HasSingleFrom(const std::string& strLine, const stMessage& message) {
  std::vector<int> vecOffsets;
  int nGroups = 0;
  if (!Run(m_pFrom, strLine, message.nStart, false, vecOffsets, nGroups)) return true;
  return !Run(m_pFrom, strLine, vecOffsets[1], false, vecOffsets, nGroups);
}
