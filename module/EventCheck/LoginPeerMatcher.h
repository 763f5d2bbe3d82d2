#pragma once

#include <string>
#include <vector>

#include "CrackRegLoader.h"

// Tells the peer address that sshd wrote in an authentication message apart
// from text in the user name, which the client chooses and which may hold
// blanks or a "from ADDRESS port N" of its own.
//
// sshd writes its phrase ("Failed password for ", ...), the user name, then
// " from ADDRESS port N" and only text of its own after that. So the message
// begins at the first phrase of the line, and its peer is the last " from "
// after which the line has sshd's own ending; the user name is everything in
// between. The matcher holds one such form for each classification pattern
// of CSysLoginLog, with the same captures in the same order, so a line it
// takes is handled exactly like a line the pattern takes.
//
// Init must not run while another thread matches; the compiled forms may be
// matched from several threads at once.
class CLoginPeerMatcher {
 public:
  // Compiles the forms (once; later calls keep them). True when all compiled.
  bool Init();

  // Classifies the message that begins at the line's first phrase. True with
  // `nSlot` set to the number of the classification pattern of the same
  // message and `vecCaptures` replaced by captures in that pattern's layout;
  // false, with both untouched, when the message lacks sshd's full shape.
  bool Match(const std::string& strLine, int& nSlot, std::vector<std::string>& vecCaptures);

  // True when the text from the line's first phrase on holds " from " at most
  // once, so no address can hide in a user name there.
  bool HasSingleFrom(const std::string& strLine);

 private:
  struct stForm {
    int nSlot;
    linked_ptr<CPcreHolder> pReg;
  };

  // Offset of the first phrase in the line; false when there is none.
  bool FindMessageStart(const std::string& strLine, int& nStart);

  CCrackRegLoader m_regLoader;
  linked_ptr<CPcreHolder> m_pPhrase;
  linked_ptr<CPcreHolder> m_pFrom;
  std::vector<stForm> m_vecForms;  // in the order of the classification chain
};
