#pragma once

#include <string>
#include <vector>

#include "CrackRegLoader.h"

// Tells the peer address that sshd wrote in an authentication message apart
// from text that the client chose: the user name, which may hold blanks or a
// "from ADDRESS port N" of its own.
//
// A syslog line is a header, the program's tag ("sshd[812]: ") and sshd's
// message. The message begins with sshd's phrase ("Failed password for ",
// ...), then the user name, then " from ADDRESS port N" and only text of
// sshd's own after that. So the message is looked for only where it can
// begin, at the start of the line or right after its first ": ", and its peer
// is the last " from " after which the line has sshd's own ending; the user
// name is everything between the phrase and that peer.
//
// The matcher holds one such form for each classification pattern of
// CSysLoginLog, with the same captures in the same order, so a line it takes
// is handled exactly as a line the pattern takes.
//
// Init must not run while another thread matches; the compiled forms may be
// matched from several threads at once.
class CLoginPeerMatcher {
 public:
  enum MatchResult {
    kUnshaped,   // no form has sshd's full shape from the message start on
    kAmbiguous,  // the peer cannot be told apart from client-chosen text
    kShaped,     // a form took the message
  };

  // Where sshd's message stands in a line.
  struct stMessage {
    int nStart = 0;      // where the message begins
    int nPhraseEnd = 0;  // where its phrase, with any prefix, ends
    int nPhrase = -1;    // which of sshd's phrases it is
  };

  // Compiles the forms (once; later calls keep them). True when all compiled.
  bool Init();

  // True, with `message` set, when the line holds a login message at a place
  // where sshd's message can begin (a phrase with an "error: PAM: " or
  // "message repeated" prefix allowed); false with `message` untouched.
  bool FindMessage(const std::string& strLine, stMessage& message);

  // Classifies the message FindMessage found. kShaped with `nSlot` set to the
  // number of the classification pattern of the same message and
  // `vecCaptures` replaced by captures in that pattern's layout; otherwise
  // both are untouched.
  MatchResult Match(const std::string& strLine, const stMessage& message, int& nSlot,
                    std::vector<std::string>& vecCaptures);

  // True when the text of the message holds " from " at most once, so no
  // address can hide in a user name there.
  bool HasSingleFrom(const std::string& strLine, const stMessage& message);

 private:
  struct stForm {
    int nSlot;
    int nPhrase;        // the phrase the form's message begins with
    bool bCertificate;  // a public-key message with certificate details after the key
    linked_ptr<CPcreHolder> pReg;
  };

  // Runs an anchored or unanchored search; false on no match. `vecCaptures`
  // gets the groups' texts.
  bool Run(linked_ptr<CPcreHolder>& pReg, const std::string& strLine, int nStart, bool bAnchored,
           std::vector<int>& vecOffsets, int& nGroups);
  int CountKeyPeers(const std::string& strLine, int nStart);

  CCrackRegLoader m_regLoader;
  std::vector<std::string> m_vecPhraseWords;  // the phrases, lower-cased
  linked_ptr<CPcreHolder> m_pMessage;         // sshd's phrases, anchored at a message start
  linked_ptr<CPcreHolder> m_pFrom;
  linked_ptr<CPcreHolder> m_pKeyPeer;  // " from ADDRESS port N ssh2: TYPE KEY"
  std::vector<stForm> m_vecForms;      // in the order of the classification chain
};
