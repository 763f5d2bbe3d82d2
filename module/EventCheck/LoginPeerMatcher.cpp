#include "EventCheck/LoginPeerMatcher.h"

namespace {

// The phrases that begin the messages the classification patterns take.
const char kPhrases[] =
    R"((?:message repeated |Failed password for |Failed keyboard-interactive/pam for )"
    R"(|Failed publickey for |Authentication failure for |Accepted password for )"
    R"(|Accepted keyboard-interactive/pam for |Accepted publickey for ))";

// sshd's own ending of a message: the peer's port, the protocol, and the
// bracket that closes a "message repeated" summary.
const char kPortEnd[] = R"( port \d+(?: ssh[12])?\]?\s*$)";
const char kPortCaptureEnd[] = R"( port (\d+)(?: ssh[12])?\]?\s*$)";
const char kKeyEnd[] = R"( port (\d+) ssh[12]: (\S+) (\S+)(?:\s.*)?$)";
// A message that the syslog daemon summarised as repeated.
const char kRepeated[] = R"((?:message repeated \S+ times: \[ )?)";
// Words sshd puts before the names of users that do not exist.
const char kNotInvalid[] = "(?!invalid user |illegal user )";

struct stFormText {
  int nSlot;
  std::string strPattern;
};

// One form per classification pattern, in the order in which the
// classification chain tries them. The user is greedy, so the peer is the
// last "from" that sshd's ending follows.
std::vector<stFormText> FormTexts() {
  const std::string strRepeated = kRepeated;
  const std::string strNotInvalid = kNotInvalid;
  const std::string strPeer = R"((.*) from (\S+))";
  return {
      {5, std::string(R"(message repeated (\S+) times: \[ Failed password for )") + strNotInvalid +
              strPeer + kPortEnd},
      {4, strRepeated + "Failed password for " + strNotInvalid + strPeer + kPortEnd},
      {13, strRepeated + "Failed keyboard-interactive/pam for " + strNotInvalid + strPeer +
               kPortEnd},
      {11, strRepeated + "Authentication failure for " + strNotInvalid + strPeer + R"(\s*$)"},
      {9, strRepeated + "Failed publickey for invalid user " + strPeer + kKeyEnd},
      {8, strRepeated + "Failed publickey for " + strNotInvalid + strPeer + kKeyEnd},
      {6, strRepeated + "Accepted password for " + strPeer + kPortCaptureEnd},
      {12, strRepeated + "Accepted keyboard-interactive/pam for " + strPeer + kPortCaptureEnd},
      {7, strRepeated + "Accepted publickey for " + strPeer + kKeyEnd},
      {2, strRepeated + "Failed password for invalid user " + strPeer + kPortEnd},
      {3, strRepeated + "Failed keyboard-interactive/pam for invalid user " + strPeer + kPortEnd},
  };
}

}  // namespace

bool CLoginPeerMatcher::Init() {
  if (!m_vecForms.empty()) return true;
  if (!m_regLoader.BuildReg(kPhrases, m_pPhrase)) return false;
  if (!m_regLoader.BuildReg(" from ", m_pFrom)) return false;
  std::vector<stForm> vecForms;
  for (const stFormText& text : FormTexts()) {
    stForm form{text.nSlot, nullptr};
    if (!m_regLoader.BuildReg(text.strPattern, form.pReg)) return false;
    vecForms.push_back(form);
  }
  m_vecForms.swap(vecForms);
  return true;
}

bool CLoginPeerMatcher::FindMessageStart(const std::string& strLine, int& nStart) {
  if (!m_pPhrase) return false;
  int nOffsets[3] = {0, 0, 0};
  if (m_pPhrase->Exec(strLine, 0, false, nOffsets, 3) < 0) return false;
  nStart = nOffsets[0];
  return true;
}

bool CLoginPeerMatcher::Match(const std::string& strLine, int& nSlot,
                              std::vector<std::string>& vecCaptures) {
  int nStart = 0;
  if (!FindMessageStart(strLine, nStart)) return false;
  for (stForm& form : m_vecForms) {
    int nGroups = form.pReg->GetCaptureCount();
    std::vector<int> vecOffsets((nGroups + 1) * 3, 0);
    int nResult = form.pReg->Exec(strLine, nStart, true, vecOffsets.data(),
                                  static_cast<int>(vecOffsets.size()));
    if (nResult <= 0) continue;
    std::vector<std::string> vecFound;
    for (int i = 1; i < nResult; ++i) {
      int nBegin = vecOffsets[2 * i];
      int nEnd = vecOffsets[2 * i + 1];
      if (nBegin < 0 || nEnd < nBegin) return false;
      vecFound.push_back(strLine.substr(nBegin, nEnd - nBegin));
    }
    nSlot = form.nSlot;
    vecCaptures.swap(vecFound);
    return true;
  }
  return false;
}

bool CLoginPeerMatcher::HasSingleFrom(const std::string& strLine) {
  int nStart = 0;
  if (!FindMessageStart(strLine, nStart) || !m_pFrom) return false;
  int nOffsets[3] = {0, 0, 0};
  if (m_pFrom->Exec(strLine, nStart, false, nOffsets, 3) < 0) return true;
  return m_pFrom->Exec(strLine, nOffsets[1], false, nOffsets, 3) < 0;
}
