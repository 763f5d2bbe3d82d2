#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "EventCheck/LoginLine.h"
#include "EventCheck/SyslogHeader.h"
#include "LinkedPtr.h"
#include "PcreHolder.h"

// Where a message comes from when it comes without a syslog header: the
// fields that a systemd journal entry holds beside its text. Views of the
// caller's text, which must outlive the call that takes them.
struct stMessageOrigin {
  // The program identifier, as the journal reader gives it ("sshd",
  // "sshd-session", "sshd-auth"): not empty, without blanks, control bytes,
  // "[", "]" or ":".
  std::string_view svProgram;
  std::string_view svPid;      // its process id: decimal digits, or empty for none
  uint64_t nRealtimeUsec = 0;  // when it was logged: microseconds since the epoch
  std::string_view svHost;     // as vek::CJournalEntry::SyslogHostName gives it
};

// Classifies one message of sshd: its header layout, program tag and
// process id, host, time stamp, message form and the fields of the
// message. Pure: it keeps no state between messages and takes no lock.
//
// It owns the 22 compiled pattern slots and is driven by two tables: the
// slots, in the order in which they are compiled, and the message forms, in
// the order in which the classification chain tries them. A form gives the
// kind of event, its phrase, who its user may be, what sshd writes after
// the peer (its peer form), its login type and the slot that takes its
// process id from a tag. The forms of the 22-slot design name their slot;
// the forms added to it (an invalid user's repeated password failure, and
// the lines that tell of a connection, kConnection: a user named invalid, a
// close before authentication with or without a user, the limit of attempts
// reached) have none and are taken by their peer forms alone. The login
// type of a slot, the chain, the phrases and the peer forms all come from
// the forms' table.
//
// A line is a header (see stSyslogHeader), then sshd's message: its phrase
// ("Failed password for ", ...), possibly after "error: PAM: " or a syslog
// daemon's "message repeated N times: [ ", then the user name, then " from
// ADDRESS port N" (in a close, " ADDRESS port N") and only text of sshd's
// own after that. The user name is the client's text and may hold blanks or
// a "from ADDRESS port N" of its own, so the message is looked for only where
// the header ends (or, in a layout not recognised, at the line's start or
// right after its first ": "), and the peer is the last address after which
// the line has sshd's own ending: that is a form's peer form. A message
// whose peer cannot be told apart from client-chosen text is not
// classified. A journal entry's message comes with its origin instead of a
// header (ClassifyMessage) and is read the same way.
//
// InitRegPtrs must not run while another thread classifies; after it, any
// number of threads may classify at once.
class CLoginLineClassifier {
 public:
  static const int kSlotCount = 22;

  // Empty slots and forms: nothing is classified until InitRegPtrs.
  CLoginLineClassifier();
  ~CLoginLineClassifier();
  CLoginLineClassifier(const CLoginLineClassifier&) = delete;
  CLoginLineClassifier& operator=(const CLoginLineClassifier&) = delete;

  // The pattern text of the slot as the table gives it; "" for a number out
  // of range.
  static std::string SlotPattern(int nSlot);

  // Compiles the slots in the table's order, each from `fnPattern(nSlot)`,
  // and stops at the first that stays empty; the slots after it are not
  // touched. Compiles the peer forms on the first call. True when every slot
  // and form holds a pattern afterwards. Writes no log line.
  bool InitRegPtrs(const std::function<std::string(int)>& fnPattern);

  // Compiles `strPattern` (PCRE options 7) into `pSlot`; a failed compile
  // leaves the slot as it was. True when the slot holds a pattern afterwards.
  static bool BuildRegObj(const std::string& strPattern, linked_ptr<CPcreHolder>& pSlot);

  // Matches the slot against the whole line. On success appends the
  // captures to `vecCaptures`, writes the slot's login type and returns true;
  // false when the slot is empty, does not match or its captures do not fit
  // (captures of groups before a group that took no part stay appended).
  bool CheckLine(const linked_ptr<CPcreHolder>& pSlot, const std::string& strLine,
                 std::vector<std::string>& vecCaptures, std::string& strLoginType) const;

  // The login type of one of this classifier's own slots ("1" password, "2"
  // public key, "3" keyboard-interactive or PAM); "N/A" for other slots, for
  // an empty slot and for any holder that is not one of the slots.
  std::string GetLoginType(const linked_ptr<CPcreHolder>& pSlot) const;

  // The line's time stamp as a classic syslog stamp in local time (see
  // stEventTime::strText): read from the header, else the first text
  // of the stamp slot's shape. Empty without a stamp or with the stamp slot
  // empty.
  std::string GetEventTimeFromLine(const std::string& strLine) const;

  // Address validators: true, with the address copied unchanged into
  // `strResult`, when it is a dotted-quad IPv4 (or an IPv6) address; false,
  // with `strResult` untouched, otherwise or when the slot is empty.
  bool IpToIpv4(const std::string& strAddress, std::string& strResult) const;
  bool IpToIpv6(const std::string& strAddress, std::string& strResult) const;
  // The same tests without the copy: true when IpToIpv4 (IpToIpv6) would be.
  bool IsIpv4(const std::string& strAddress) const;
  bool IsIpv6(const std::string& strAddress) const;

  // Classifies one line. True with `line` filled for its counting entry
  // point; false when no form takes it (`line` may then be partly filled).
  // `line` must be new or Reset: what the line does not name (a process id,
  // a host, a stamp) keeps its value.
  bool ClassifyLine(const std::string& strLine, stLoginLine& line) const;

  // Classifies one message that comes with its origin instead of a header,
  // as the systemd journal holds it: `strMessage` is the message with its
  // control bytes written as vek::CJournalEntry::PrintableMessage writes
  // them. Gives exactly what ClassifyLine gives for the entry's syslog line
  // (vek::CJournalEntry::ToSyslogLine) without writing or reading that line:
  // the stamp is the origin's time in local time, to the second, with its
  // instant; the process id only when the program is sshd's; the host.
  // Returns and fills `line` as ClassifyLine does. An origin that breaks
  // its contract (see stMessageOrigin) is classified too, but not
  // necessarily as its line would be.
  bool ClassifyMessage(const std::string& strMessage, const stMessageOrigin& origin,
                       stLoginLine& line) const;

  // Program tags besides sshd's own ("sshd", "sshd-session", "sshd-auth",
  // with or without a path) that name sshd: a container's sshd tagged with
  // the container's name. A line whose header names another program is not
  // classified. Not while another thread classifies.
  void SetSshdTags(const std::vector<std::string>& vecTags) { m_vecExtraTags = vecTags; }

  // Whether the line's header (of a layout recognised) names sshd's program,
  // as ClassifyLine requires: true with `strMessage` set to the text after
  // the header. For a line that ClassifyLine did not take, what a host shows
  // of sshd's messages no form knows.
  bool SshdMessageOf(const std::string& strLine, std::string& strMessage) const;

  // The slot with the given number (0 to 21), or null.
  linked_ptr<CPcreHolder>* SlotByNumber(int nSlot);

  // The slot numbers of the message forms of the 22-slot design, in the
  // order in which the chain tries them.
  static const std::vector<int>& ChainSlots();

 private:
  struct stForm;
  struct stMessage;
  struct stFields;
  enum MatchResult { kUnshaped, kAmbiguous, kShaped };

  // Whether sshd's message begins at `nStart`: a phrase, maybe after
  // "error: ", "PAM: " and a "message repeated N times: [ ".
  static bool ScanMessage(const std::string& strLine, size_t nStart, stMessage& message);
  bool FindMessage(const std::string& strLine, stSyslogHeader& header, stMessage& message) const;
  // The form that takes the message and its fields: a peer form, else,
  // when no address can hide in the message, a slot's own captures. False
  // when none takes it or its slot did not compile.
  bool MatchForm(const std::string& strText, const stMessage& message, const stForm*& pForm,
                 stFields& fields) const;
  MatchResult MatchPeerForm(const std::string& strLine, const stMessage& message,
                            const stForm*& pForm, stFields& fields) const;
  bool MatchSlot(const std::string& strLine, const stMessage& message, const stForm*& pForm,
                 stFields& fields) const;
  // Fills `line` with what the form and the message's fields say; false,
  // with `line` untouched, for fields the form cannot take.
  bool Fill(const std::string& strText, const stForm& form, const stFields& fields,
            stLoginLine& line) const;
  void TakeEventTime(const std::string& strLine, const stSyslogHeader& header, int nMessage,
                     std::string& strTime, time_t& tTime) const;
  bool IsCompiled(int nSlot) const;

  linked_ptr<CPcreHolder> m_pSlots[kSlotCount];  // by slot number
  std::vector<stForm> m_vecForms;                // the message forms, in chain order
  std::vector<std::string> m_vecExtraTags;       // see SetSshdTags
};
