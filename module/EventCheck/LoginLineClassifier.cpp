#include "EventCheck/LoginLineClassifier.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "vek/JournalEntry.h"
#include "vek/StringUtil.h"
#include "CrackRegLoader.h"

namespace {

const char kPrefixRepeat[] = "SSH_CRACK_REPEAT From: ip -> ";
const char kPrefixCrack[] = "SSH_CRACK or SSH_CRACK3 From: ip -> ";
const char kPrefixPam[] = "SSH_CRACK2 From: ip -> ";
const char kPrefixPubkey[] = "SSH_PUBKEY_CRACK From: ip -> ";
const char kPrefixClosed[] = "SSH_CRACK_CLOSED From: ip -> ";
const char kPrefixMaxTries[] = "SSH_CRACK_MAXTRIES From: ip -> ";
const char kPrefixMethod[] = "SSH_CRACK_METHOD From: ip -> ";

// Who the user of a message form may be.
enum UserRule {
  kAnyUser,
  kExistingUser,        // not "invalid user " or "illegal user ", sshd's words for unknown users
  kInvalidUser,         // after "invalid user "
  kAuthenticatingUser,  // after "authenticating user ", sshd's words for a known one
  kNoUser,              // none: the peer follows the phrase
};

// What sshd writes after the peer's address in a message form, and whether
// " from " stands before the address.
enum PeerEnd {
  kNoPeer,
  kEndsWithPort,         // " port N", maybe the protocol, maybe the "]" of a repeated summary
  kEndsWithKey,          // " port N ssh2: TYPE FINGERPRINT", or a certificate's details after it
  kEndsWithAddress,      // nothing more
  kEndsWithPortPreauth,  // " port N", maybe the protocol, maybe " [preauth]"
  kEndsWithPreauth,      // no " from ": " port N", maybe " [preauth]"
  kEndsWithTooMany,      // no " from ": " port N: Too many authentication failures"
  kEndsWithReason,       // no " from ": " port N: " and the reason
  // " port N ssh2: TYPE FINGERPRINT, client user "...", client host "..."":
  // the client's words after the peer, so the peer must be the only one
  kEndsWithHostKey,
  // no " from ": " port N: Change of username or service not allowed: " and
  // the two names, which the client chose: the peer must be the only one
  kEndsWithChangeOfUser,
  kOwnPattern,  // the form's own pattern (stFormRow::pszPattern)
};

// What group 5 of a form's own pattern holds.
enum NumberField {
  kNoNumber,
  kDropsNumber,  // the connections dropped without a line each
  kPidNumber,    // the process id of the connection the line is about
};

// The 22 pattern slots, in the order in which InitRegPtrs compiles them:
// the address validators, the message forms', the process-id slots (each
// the tag "sshd[PID]: " right before a phrase) and the classic stamp. Each
// is compiled with PCRE options 7.
struct stSlotRow {
  int nSlot;
  const char* pszPattern;
};

const stSlotRow kSlotRows[] = {
    // a dotted-quad IPv4 address as the whole string
    {.nSlot = 0,
     .pszPattern =
         R"(^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9]))$)"},
    // an IPv6 address as the whole string, with an optional zone
    {.nSlot = 1,
     .pszPattern =
         R"(^\s*((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:))|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){5}(((:[0-9A-Fa-f]{1,4}){1,2})|:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-Fa-f]{1,4})?:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){3}(((:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-Fa-f]{1,4}){0,3}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(:(((:[0-9A-Fa-f]{1,4}){1,7})|((:[0-9A-Fa-f]{1,4}){0,5}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))(%.+)?\s*$)"},
    {.nSlot = 2, .pszPattern = R"(Failed password for invalid user (\S+) from (\S+) port)"},
    {.nSlot = 3,
     .pszPattern = R"(Failed keyboard-interactive/pam for invalid user (\S+) from (\S+) port)"},
    {.nSlot = 4, .pszPattern = R"(Failed password for (\S+) from (\S+) port)"},
    {.nSlot = 5,
     .pszPattern = R"(message repeated (\S+) times: \[ Failed password for (\S+) from (\S+) port)"},
    {.nSlot = 6, .pszPattern = R"(Accepted password for (\S+) from (\S+) port (\S+))"},
    {.nSlot = 7,
     .pszPattern = R"(Accepted publickey for (\S+) from (\S+) port (\S+) ssh2: (\S+) (\S+))"},
    {.nSlot = 11, .pszPattern = R"(Authentication failure for (\S+) from (\S+))"},
    {.nSlot = 12,
     .pszPattern = R"(Accepted keyboard-interactive/pam for (\S+) from (\S+) port (\S+))"},
    {.nSlot = 13, .pszPattern = R"(Failed keyboard-interactive/pam for (\S+) from (\S+) port)"},
    {.nSlot = 14, .pszPattern = R"(sshd\[(\S+)\]: Accepted password for)"},
    {.nSlot = 16, .pszPattern = R"(sshd\[(\S+)\]: Accepted publickey for)"},
    {.nSlot = 15, .pszPattern = R"(sshd\[(\S+)\]: Accepted keyboard-interactive/pam for)"},
    {.nSlot = 8,
     .pszPattern = R"(Failed publickey for (\S+) from (\S+) port (\S+) ssh2: (\S+) (\S+))"},
    {.nSlot = 9,
     .pszPattern =
         R"(Failed publickey for invalid user (\S+) from (\S+) port (\S+) ssh2: (\S+) (\S+))"},
    {.nSlot = 10, .pszPattern = R"(sshd\[(\S+)\]: Failed publickey for)"},
    {.nSlot = 17, .pszPattern = R"(sshd\[(\S+)\]: Failed password for)"},
    {.nSlot = 18, .pszPattern = R"(sshd\[(\S+)\]: Authentication failure for)"},
    {.nSlot = 19, .pszPattern = R"(sshd\[(\S+)\]: Failed keyboard-interactive)"},
    {.nSlot = 20, .pszPattern = R"(sshd\[(\S+)\]: message repeated)"},
    // the classic syslog stamp
    {.nSlot = 21, .pszPattern = R"(([\S]+[\s]{1,2}[\S]+ [0-9]{2}:[0-9]{2}:[0-9]{2}))"},
};
static_assert(sizeof(kSlotRows) / sizeof(kSlotRows[0]) == CLoginLineClassifier::kSlotCount);

// The slot of a form that the 22-slot design does not have.
const int kNoSlot = -1;

// One message form of sshd: what a line of it is and how to read it.
struct stFormRow {
  // The form's pattern slot in the 22-slot design; kNoSlot for a form added
  // to it, which its peer form alone takes.
  int nSlot = kNoSlot;
  stLoginLine::Kind eKind = stLoginLine::kNone;
  stLoginLine::Event eEvent = stLoginLine::kNoEvent;  // of a kConnection form
  const char* pszPhrase = nullptr;                    // what sshd's message begins with
  UserRule eUser = kAnyUser;
  PeerEnd eEnd = kNoPeer;
  bool bRepeatedOnly = false;  // only as a syslog daemon's "message repeated" summary
  const char* pszLoginType = "N/A";
  // The slot that takes the process id from a tag written right before the
  // phrase; an accepted login's process-id slot has the login's type.
  int nPidSlot = kNoSlot;
  const char* pszLogPrefix = "";  // for the counting log line of a failed login
  // The phrase is followed by sshd's name of the method and " for ": the
  // login type is that name.
  bool bMethod = false;
  // kOwnPattern: matched from the end of the phrase to the end of the line,
  // with the groups user, address, port, reason and number in this order
  // (an empty group for each the form has not).
  const char* pszPattern = nullptr;
  const char* pszReason = "";  // kRefused: put before the reason the line gives
  NumberField eNumber = kNoNumber;
};

const stLoginLine::Kind kFailed = stLoginLine::kFailed;
const stLoginLine::Kind kInvalid = stLoginLine::kInvalid;
const stLoginLine::Kind kSuccess = stLoginLine::kSuccess;
const stLoginLine::Kind kConnection = stLoginLine::kConnection;
const stLoginLine::Kind kRefused = stLoginLine::kRefused;
const stLoginLine::Event kUserNamed = stLoginLine::kUserNamed;
const stLoginLine::Event kClosed = stLoginLine::kClosed;
const stLoginLine::Event kMaxTries = stLoginLine::kMaxTries;
const stLoginLine::Event kMaxTriesClosed = stLoginLine::kMaxTriesClosed;
const stLoginLine::Event kClosedNoUser = stLoginLine::kClosedNoUser;
const stLoginLine::Event kDropped = stLoginLine::kDropped;
const stLoginLine::Event kPenalised = stLoginLine::kPenalised;
const stLoginLine::Event kPenaltyDeferred = stLoginLine::kPenaltyDeferred;
const stLoginLine::Event kDropsNotLogged = stLoginLine::kDropsNotLogged;

// The message forms, in the order in which the classification chain tries
// them: of the forms that may take the same line, the first takes it.
const stFormRow kFormRows[] = {
    {.nSlot = 5,
     .eKind = kFailed,
     .pszPhrase = "Failed password for ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithPort,
     .bRepeatedOnly = true,
     .pszLoginType = "1",
     .nPidSlot = 20,
     .pszLogPrefix = kPrefixRepeat},
    {.nSlot = 4,
     .eKind = kFailed,
     .pszPhrase = "Failed password for ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithPort,
     .pszLoginType = "1",
     .nPidSlot = 17,
     .pszLogPrefix = kPrefixCrack},
    {.nSlot = 13,
     .eKind = kFailed,
     .pszPhrase = "Failed keyboard-interactive/pam for ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithPort,
     .pszLoginType = "3",
     .nPidSlot = 19,
     .pszLogPrefix = kPrefixCrack},
    {.nSlot = 11,
     .eKind = kFailed,
     .pszPhrase = "Authentication failure for ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithAddress,
     .pszLoginType = "3",
     .nPidSlot = 18,
     .pszLogPrefix = kPrefixPam},
    {.nSlot = 9,
     .eKind = kInvalid,
     .pszPhrase = "Failed publickey for ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithKey,
     .pszLoginType = "2",
     .nPidSlot = 10},
    {.nSlot = 8,
     .eKind = kFailed,
     .pszPhrase = "Failed publickey for ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithKey,
     .pszLoginType = "2",
     .nPidSlot = 10,
     .pszLogPrefix = kPrefixPubkey},
    {.nSlot = 6,
     .eKind = kSuccess,
     .pszPhrase = "Accepted password for ",
     .eEnd = kEndsWithPort,
     .pszLoginType = "1",
     .nPidSlot = 14},
    {.nSlot = 12,
     .eKind = kSuccess,
     .pszPhrase = "Accepted keyboard-interactive/pam for ",
     .eEnd = kEndsWithPort,
     .pszLoginType = "3",
     .nPidSlot = 15},
    {.nSlot = 7,
     .eKind = kSuccess,
     .pszPhrase = "Accepted publickey for ",
     .eEnd = kEndsWithKey,
     .pszLoginType = "2",
     .nPidSlot = 16},
    // An invalid user's repeated password failure, before the plain form.
    {.eKind = kInvalid,
     .pszPhrase = "Failed password for ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPort,
     .bRepeatedOnly = true,
     .pszLoginType = "1"},
    {.nSlot = 2,
     .eKind = kInvalid,
     .pszPhrase = "Failed password for ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPort,
     .pszLoginType = "1",
     .nPidSlot = 17},
    {.nSlot = 3,
     .eKind = kInvalid,
     .pszPhrase = "Failed keyboard-interactive/pam for ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPort,
     .pszLoginType = "3",
     .nPidSlot = 19},
    // The query of the methods on offer that a client makes first: sshd
    // logs it for an invalid user and counts no attempt for it. It names
    // the user invalid, as "Invalid user" does.
    {.eKind = kConnection,
     .eEvent = kUserNamed,
     .pszPhrase = "Failed none for ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPort},
    // A failure of any other method (hostbased, gssapi-with-mic, "unknown"
    // for a name sshd does not know): the login type is the method's name.
    {.eKind = kInvalid,
     .pszPhrase = "Failed ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithHostKey,
     .bMethod = true},
    {.eKind = kFailed,
     .pszPhrase = "Failed ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithHostKey,
     .pszLogPrefix = kPrefixMethod,
     .bMethod = true},
    {.eKind = kInvalid,
     .pszPhrase = "Failed ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithKey,
     .bMethod = true},
    {.eKind = kFailed,
     .pszPhrase = "Failed ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithKey,
     .pszLogPrefix = kPrefixMethod,
     .bMethod = true},
    {.eKind = kInvalid,
     .pszPhrase = "Failed ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPort,
     .bMethod = true},
    {.eKind = kFailed,
     .pszPhrase = "Failed ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithPort,
     .pszLogPrefix = kPrefixMethod,
     .bMethod = true},
    // What sshd writes of a connection besides its attempts: the user
    // named, the end before authentication with and without a user, and the
    // limit of attempts reached.
    {.eKind = kConnection,
     .eEvent = kUserNamed,
     .pszPhrase = "Invalid user ",
     .eEnd = kEndsWithPort},
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Connection closed by ",
     .eUser = kAuthenticatingUser,
     .eEnd = kEndsWithPreauth,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Connection closed by ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPreauth,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosedNoUser,
     .pszPhrase = "Connection closed by ",
     .eUser = kNoUser,
     .eEnd = kEndsWithPreauth},
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Disconnected from ",
     .eUser = kAuthenticatingUser,
     .eEnd = kEndsWithPreauth,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Disconnected from ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPreauth,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosedNoUser,
     .pszPhrase = "Disconnected from ",
     .eUser = kNoUser,
     .eEnd = kEndsWithPreauth},
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Connection reset by ",
     .eUser = kAuthenticatingUser,
     .eEnd = kEndsWithPreauth,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Connection reset by ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPreauth,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosedNoUser,
     .pszPhrase = "Connection reset by ",
     .eUser = kNoUser,
     .eEnd = kEndsWithPreauth},
    {.eKind = kConnection,
     .eEvent = kMaxTries,
     .pszPhrase = "maximum authentication attempts exceeded for ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithPortPreauth,
     .pszLogPrefix = kPrefixMaxTries},
    {.eKind = kConnection,
     .eEvent = kMaxTries,
     .pszPhrase = "maximum authentication attempts exceeded for ",
     .eUser = kExistingUser,
     .eEnd = kEndsWithPortPreauth,
     .pszLogPrefix = kPrefixMaxTries},
    {.eKind = kConnection,
     .eEvent = kMaxTriesClosed,
     .pszPhrase = "Disconnecting ",
     .eUser = kAuthenticatingUser,
     .eEnd = kEndsWithTooMany,
     .pszLogPrefix = kPrefixMaxTries},
    {.eKind = kConnection,
     .eEvent = kMaxTriesClosed,
     .pszPhrase = "Disconnecting ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithTooMany,
     .pszLogPrefix = kPrefixMaxTries},
    // The client asked for another user name on the connection: sshd ends
    // it before authentication, as a close.
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Disconnecting ",
     .eUser = kAuthenticatingUser,
     .eEnd = kEndsWithChangeOfUser,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosed,
     .pszPhrase = "Disconnecting ",
     .eUser = kInvalidUser,
     .eEnd = kEndsWithChangeOfUser,
     .pszLogPrefix = kPrefixClosed},
    {.eKind = kConnection,
     .eEvent = kClosedNoUser,
     .pszPhrase = "banner exchange: Connection from ",
     .eUser = kNoUser,
     .eEnd = kEndsWithReason},
    {.eKind = kConnection,
     .eEvent = kClosedNoUser,
     .pszPhrase = "Unable to negotiate with ",
     .eUser = kNoUser,
     .eEnd = kEndsWithReason},
    {.eKind = kConnection,
     .eEvent = kClosedNoUser,
     .pszPhrase = "fatal: Timeout before authentication for ",
     .eUser = kNoUser,
     .eEnd = kEndsWithPreauth},
    // The listener's line of OpenSSH 9.8 and later: "from LOCAL to PEER" in
    // 9.8, "from PEER to LOCAL" from 9.9 on, which the line does not tell
    // apart. Neither address is taken: the connection is the one of the
    // process id, whose record holds the peer its own lines named.
    {.eKind = kConnection,
     .eEvent = kClosedNoUser,
     .pszPhrase = "Timeout before authentication for connection from ",
     .eUser = kNoUser,
     .eEnd = kOwnPattern,
     .pszPattern = R"(\G()()()()\S+ to [^\s,]+, pid = (\d+)\s*$)",
     .eNumber = kPidNumber},
    // What sshd's listener refuses before a connection is accepted
    // (PerSourcePenalties, MaxStartups): no login attempt.
    {.eKind = kRefused,
     .eEvent = kDropped,
     .pszPhrase = "drop connection #",
     .eUser = kNoUser,
     .eEnd = kOwnPattern,
     .pszPattern = R"(\G()\d+ from \[([^\]\s]+)\]:(\d+) on \[[^\]\s]*\]:\d+ (\S.*?)\s*$)"},
    {.eKind = kRefused,
     .eEvent = kPenalised,
     .pszPhrase = "srclimit_penalise: ",
     .eUser = kNoUser,
     .eEnd = kOwnPattern,
     .pszPattern = R"(\G()ipv[46]: new (\S+)() active penalty of \d+ seconds for (\S.*?)\s*$)",
     .pszReason = "penalty: "},
    {.eKind = kRefused,
     .eEvent = kPenalised,
     .pszPhrase = "srclimit_penalise: ",
     .eUser = kNoUser,
     .eEnd = kOwnPattern,
     .pszPattern = R"(\G()(\S+)(): activating ipv[46] penalty of \d+ seconds for (\S.*?)\s*$)",
     .pszReason = "penalty: "},
    {.eKind = kRefused,
     .eEvent = kPenaltyDeferred,
     .pszPhrase = "srclimit_penalise: ",
     .eUser = kNoUser,
     .eEnd = kOwnPattern,
     .pszPattern = R"(\G()ipv[46]: new (\S+)() deferred penalty of \d+ seconds for (\S.*?)\s*$)",
     .pszReason = "penalty: "},
    {.eKind = kRefused,
     .eEvent = kDropsNotLogged,
     .pszPhrase = "PerSourcePenalties logging rate-limited: additional ",
     .eUser = kNoUser,
     .eEnd = kOwnPattern,
     .pszPattern = R"(\G()()()()(\d+) connections dropped\s*$)",
     .pszReason = "PerSourcePenalties",
     .eNumber = kDropsNumber},
    {.eKind = kRefused,
     .eEvent = kDropsNotLogged,
     .pszPhrase = "MaxStartups logging rate-limited: additional ",
     .eUser = kNoUser,
     .eEnd = kOwnPattern,
     .pszPattern = R"(\G()()()()(\d+) connections dropped\s*$)",
     .pszReason = "MaxStartups",
     .eNumber = kDropsNumber},
};
const int kStampSlot = 21;
const int kIpv4Slot = 0;
const int kIpv6Slot = 1;

// Enough offsets for every slot and form (at most 5 groups) and room to
// spare, as CheckLine gives.
const int kOffsetCount = 48;

// What may stand before sshd's phrase: the level and the module of a PAM
// failure, and a syslog daemon's summary of a repeated message.
const char kErrorPrefix[] = "error: ";
const char kPamPrefix[] = "PAM: ";
const char kRepeated[] = "message repeated ";
const char kRepeatedTimes[] = " times: [ ";

const stSlotRow* RowOfSlot(int nSlot) {
  for (const stSlotRow& row : kSlotRows) {
    if (row.nSlot == nSlot) return &row;
  }
  return nullptr;
}

// The login type of a slot: a form's own, and for the process-id slot of an
// accepted login that login's.
const char* LoginTypeOfSlot(int nSlot) {
  for (const stFormRow& row : kFormRows) {
    if (row.nSlot == nSlot || (row.eKind == stLoginLine::kSuccess && row.nPidSlot == nSlot)) {
      return row.pszLoginType;
    }
  }
  return "N/A";
}

// The phrases of the forms, each once, in chain order.
const std::vector<const char*>& Phrases() {
  static const std::vector<const char*> s_vecPhrases = [] {
    std::vector<const char*> vecPhrases;
    for (const stFormRow& row : kFormRows) {
      const char* pszPhrase = row.pszPhrase;
      if (std::find_if(vecPhrases.begin(), vecPhrases.end(), [pszPhrase](const char* psz) {
            return strcmp(psz, pszPhrase) == 0;
          }) == vecPhrases.end()) {
        vecPhrases.push_back(pszPhrase);
      }
    }
    return vecPhrases;
  }();
  return s_vecPhrases;
}

// Whether the phrase of that index is followed by a method's name.
bool IsMethodPhrase(int nPhrase) {
  static const std::vector<bool> s_vecMethod = [] {
    const std::vector<const char*>& vecPhrases = Phrases();
    std::vector<bool> vecMethod(vecPhrases.size(), false);
    for (const stFormRow& row : kFormRows) {
      if (!row.bMethod) continue;
      for (size_t i = 0; i < vecPhrases.size(); ++i) {
        if (strcmp(vecPhrases[i], row.pszPhrase) == 0) vecMethod[i] = true;
      }
    }
    return vecMethod;
  }();
  return nPhrase >= 0 && static_cast<size_t>(nPhrase) < s_vecMethod.size() && s_vecMethod[nPhrase];
}

int PhraseIndex(const char* pszPhrase) {
  const std::vector<const char*>& vecPhrases = Phrases();
  for (size_t i = 0; i < vecPhrases.size(); ++i) {
    if (strcmp(vecPhrases[i], pszPhrase) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The words that stand before the user name in a form, if any.
const char* UserWords(UserRule eUser) {
  if (eUser == kInvalidUser) return "invalid user ";
  if (eUser == kAuthenticatingUser) return "authenticating user ";
  return nullptr;
}

// Whether the client's words follow the peer in the form's ending (a
// certificate's id, a hostbased client's user and host, the names of a
// change of user): the peer is then the first shape of sshd's ending, and
// a line with a second one is not classified.
bool IsClientTextAfter(PeerEnd eEnd, bool bCertificate) {
  return bCertificate || eEnd == kEndsWithHostKey || eEnd == kEndsWithChangeOfUser;
}

// The peer form of a row: matched from the end of the phrase to the end of
// the line. The user is greedy, so the peer is the last " from " that sshd's
// ending follows; where the client's words follow the peer it is the first
// one (see IsClientTextAfter). Written anchored, so that the machine code
// matches it.
std::string PeerFormText(const stFormRow& row, bool bCertificate) {
  if (row.eEnd == kOwnPattern) return row.pszPattern;
  std::string strPattern = R"(\G)";
  if (row.eUser == kExistingUser) strPattern += "(?!invalid user |illegal user )";
  if (const char* pszWords = UserWords(row.eUser)) strPattern += pszWords;
  // Without a user the group is empty, so every form has the same groups.
  if (row.eUser == kNoUser) {
    strPattern += "()";
  } else {
    strPattern += IsClientTextAfter(row.eEnd, bCertificate) ? "(.*?)" : "(.*)";
    const bool bFrom = row.eEnd == kEndsWithPort || row.eEnd == kEndsWithKey ||
                       row.eEnd == kEndsWithAddress || row.eEnd == kEndsWithPortPreauth ||
                       row.eEnd == kEndsWithHostKey;
    strPattern += bFrom ? " from " : " ";
  }
  strPattern += R"((\S+))";
  switch (row.eEnd) {
    case kEndsWithPort:
      strPattern += R"( port (\d+)(?: ssh[12])?\]?\s*$)";
      break;
    case kEndsWithKey:
      strPattern += bCertificate ? R"( port (\d+) ssh[12]: (\S+) (\S+) ID .*$)"
                                 : R"( port (\d+) ssh[12]: (\S+) (\S+)\]?\s*$)";
      break;
    case kEndsWithAddress:
      strPattern += R"(\s*$)";
      break;
    case kEndsWithPortPreauth:
      strPattern += R"( port (\d+)(?: ssh[12])?(?: \[preauth\])?\s*$)";
      break;
    case kEndsWithPreauth:
      strPattern += R"( port (\d+)(?: \[preauth\])?\s*$)";
      break;
    case kEndsWithTooMany:
      strPattern += R"( port (\d+): Too many authentication failures(?: \[preauth\])?\s*$)";
      break;
    case kEndsWithReason:
      strPattern += R"( port (\d+): .*$)";
      break;
    case kEndsWithHostKey:
      strPattern +=
          R"( port (\d+) ssh[12]: (\S+) ([^\s,]+), client user ".*", client host ".*"\]?\s*$)";
      break;
    case kEndsWithChangeOfUser:
      strPattern += R"( port (\d+): Change of username or service not allowed: .*$)";
      break;
    case kNoPeer:
    case kOwnPattern:
      break;
  }
  return strPattern;
}

// White space as the patterns' \s has it.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `pszWord` stands at `nPos`, ignoring the case of the letters A to
// Z, as the caseless patterns do with the default character tables.
bool HasWordAt(std::string_view svText, size_t nPos, const char* pszWord) {
  size_t nLength = strlen(pszWord);
  if (nPos > svText.size() || svText.size() - nPos < nLength) return false;
  for (size_t i = 0; i < nLength; ++i) {
    if (Lower(svText[nPos + i]) != Lower(pszWord[i])) return false;
  }
  return true;
}

size_t FindWord(const std::string& strLine, size_t nFrom, const char* pszWord) {
  for (size_t nPos = nFrom; nPos < strLine.size(); ++nPos) {
    if (HasWordAt(strLine, nPos, pszWord)) return nPos;
  }
  return std::string::npos;
}

// True when the text from `nStart` on holds " from " at most once, so no
// address can hide in a user name there.
bool HasSingleFrom(const std::string& strLine, size_t nStart) {
  size_t nFirst = FindWord(strLine, nStart, " from ");
  return nFirst == std::string::npos ||
         FindWord(strLine, nFirst + 6, " from ") == std::string::npos;
}

// True when the text from `nFrom` on holds a peer's shape, " from ADDRESS
// port N".
bool HoldsPeer(const std::string& strLine, size_t nFrom) {
  for (size_t nPos = FindWord(strLine, nFrom, " from "); nPos != std::string::npos;
       nPos = FindWord(strLine, nPos + 1, " from ")) {
    size_t nAddress = nPos + 6;
    size_t nEnd = nAddress;
    while (nEnd < strLine.size() && !IsSpace(strLine[nEnd])) ++nEnd;
    if (nEnd > nAddress && HasWordAt(strLine, nEnd, " port ") && nEnd + 6 < strLine.size() &&
        strLine[nEnd + 6] >= '0' && strLine[nEnd + 6] <= '9') {
      return true;
    }
  }
  return false;
}

const char kChangeOfUser[] = ": Change of username or service not allowed: ";

// Whether the client's words after the peer of a form (`eEnd`; the key
// field ends at `nKeyEnd`, the port at `nPortEnd`) hold the shape of the
// form's ending once more.
bool HoldsSecondEnding(const std::string& strLine, PeerEnd eEnd, int nKeyEnd, int nPortEnd) {
  if (eEnd == kEndsWithChangeOfUser) {
    return nPortEnd >= 0 &&
           FindWord(strLine, static_cast<size_t>(nPortEnd) + 1, kChangeOfUser) != std::string::npos;
  }
  return nKeyEnd >= 0 && HoldsPeer(strLine, static_cast<size_t>(nKeyEnd));
}

// A penalty's address is written with the length of the prefix penalised:
// the address alone when that is the whole address, else left as it is,
// which no validator takes.
void DropHostMask(std::string& strAddress) {
  const bool bIpv6 = strAddress.find(':') != std::string::npos;
  const char* pszMask = bIpv6 ? "/128" : "/32";
  const size_t nMask = strlen(pszMask);
  if (strAddress.size() > nMask &&
      strAddress.compare(strAddress.size() - nMask, nMask, pszMask) == 0) {
    strAddress.resize(strAddress.size() - nMask);
  }
}

// Whether `svText` ends with `szWord`, ignoring case as HasWordAt does.
template <size_t N>
bool EndsWithWord(std::string_view svText, const char (&szWord)[N]) {
  const size_t nLength = N - 1;
  if (svText.size() < nLength) return false;
  const char* pEnd = svText.data() + svText.size() - nLength;
  for (size_t i = 0; i < nLength; ++i) {
    if (Lower(pEnd[i]) != Lower(szWord[i])) return false;
  }
  return true;
}

// Whether `svText` is `svName`, ignoring case as HasWordAt does.
bool IsWord(std::string_view svText, std::string_view svName) {
  if (svText.size() != svName.size()) return false;
  for (size_t i = 0; i < svText.size(); ++i) {
    if (Lower(svText[i]) != Lower(svName[i])) return false;
  }
  return true;
}

// A program tag of sshd: the listener ("sshd") or, from OpenSSH 9.8 on,
// the per-connection processes ("sshd-session", "sshd-auth"), maybe with
// its path ("/usr/sbin/sshd"), or one of `vecExtraTags`.
bool IsSshdProgram(std::string_view svProgram, const std::vector<std::string>& vecExtraTags) {
  const size_t nSlash = svProgram.rfind('/');
  std::string_view svName =
      nSlash == std::string_view::npos ? svProgram : svProgram.substr(nSlash + 1);
  if (IsWord(svName, "sshd") || IsWord(svName, "sshd-session") || IsWord(svName, "sshd-auth")) {
    return true;
  }
  for (const std::string& strTag : vecExtraTags) {
    if (IsWord(svProgram, strTag) || IsWord(svName, strTag)) return true;
  }
  return false;
}

// The method name that may follow "Failed ": what sshd names its methods
// with ("hostbased", "gssapi-with-mic", "keyboard-interactive/bsdauth",
// "publickey-hostbound-v00@openssh.com").
bool IsMethodChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == '@' || c == '.' || c == '_';
}

// The part of `strLine` from `nBegin` to `nEnd`; empty for a part that is
// absent (-1).
std::string_view Part(const std::string& strLine, int nBegin, int nEnd) {
  if (nBegin < 0) return std::string_view();
  return std::string_view(strLine.data() + nBegin, static_cast<size_t>(nEnd - nBegin));
}

// Where the message's text begins after the blanks that may stand before
// it, as the header reader skips them after a tag.
size_t SkipBlanks(const std::string& strText, size_t nPos) {
  while (nPos < strText.size() && (strText[nPos] == ' ' || strText[nPos] == '\t')) ++nPos;
  return nPos;
}

// What a line's header (or a message's origin) tells: the process id, and
// whether it is the process of authentication, only from the tag of an sshd
// program, never from the text that follows; the host.
void TakeOrigin(std::string_view svProgram, std::string_view svPid, std::string_view svHost,
                const std::vector<std::string>& vecExtraTags, stLoginLine& line) {
  if (!svPid.empty() && IsSshdProgram(svProgram, vecExtraTags)) {
    line.strPid.assign(svPid);
    line.bAuthProcess = EndsWithWord(svProgram, "sshd-auth");
  }
  line.strHost.assign(svHost);
}

// The number of a port field of digits, or -1 when it is no port number.
int PortNumber(const std::string& strLine, int nBegin, int nEnd) {
  if (nEnd <= nBegin || nEnd - nBegin > 5) return -1;
  int nPort = 0;
  for (int i = nBegin; i < nEnd; ++i) {
    if (strLine[i] < '0' || strLine[i] > '9') return -1;
    nPort = nPort * 10 + (strLine[i] - '0');
  }
  return nPort <= 65535 ? nPort : -1;
}

int ClampToInt(long nValue) {
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

}  // namespace

// A message form in the chain: its row, the index of its phrase and its
// compiled peer forms.
struct CLoginLineClassifier::stForm {
  const stFormRow* pRow = nullptr;
  int nPhrase = -1;
  // The words its peer form begins with, if any: a line without them right
  // after the phrase needs no match.
  const char* pszUserWords = nullptr;
  linked_ptr<CPcreHolder> pPeer;
  linked_ptr<CPcreHolder> pCertificate;  // public-key messages only
};

// Where sshd's message stands in a line.
struct CLoginLineClassifier::stMessage {
  int nStart = -1;       // where it begins
  int nPhraseEnd = -1;   // where its phrase, with any prefix, ends
  int nPhrase = -1;      // which phrase it is
  int nCountBegin = -1;  // the count of a "message repeated" summary, if it is one
  int nCountEnd = -1;
  int nMethodBegin = -1;  // the method's name after a method phrase
  int nMethodEnd = -1;
};

// The fields of a message as begin and end offsets; -1 when absent.
struct CLoginLineClassifier::stFields {
  enum Field {
    kCount,
    kUser,
    kAddress,
    kPort,
    kKeyType,
    kKey,
    kReason,
    kNumber,
    kMethod,
    kFieldCount
  };
  int nBegin[kFieldCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  int nEnd[kFieldCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};

  // Takes the groups 1 to nGroups-1 of a match as the fields `pOrder`
  // names, in order. False when a group took no part.
  bool Take(const int* pOffsets, int nGroups, const Field* pOrder, int nOrder) {
    for (int i = 1; i < nGroups && i <= nOrder; ++i) {
      if (pOffsets[2 * i] < 0 || pOffsets[2 * i + 1] < pOffsets[2 * i]) return false;
      nBegin[pOrder[i - 1]] = pOffsets[2 * i];
      nEnd[pOrder[i - 1]] = pOffsets[2 * i + 1];
    }
    return true;
  }
  bool Has(Field eField) const { return nBegin[eField] >= 0; }
  void Assign(const std::string& strLine, Field eField, std::string& strOut) const {
    strOut.assign(strLine, nBegin[eField], nEnd[eField] - nBegin[eField]);
  }
};

CLoginLineClassifier::CLoginLineClassifier() {
  for (const stFormRow& row : kFormRows) {
    stForm form;
    form.pRow = &row;
    form.nPhrase = PhraseIndex(form.pRow->pszPhrase);
    form.pszUserWords = UserWords(form.pRow->eUser);
    m_vecForms.push_back(form);
  }
}

CLoginLineClassifier::~CLoginLineClassifier() {}

const std::vector<int>& CLoginLineClassifier::ChainSlots() {
  static const std::vector<int> s_vecChain = [] {
    std::vector<int> vecChain;
    for (const stFormRow& row : kFormRows) {
      if (row.nSlot != kNoSlot) vecChain.push_back(row.nSlot);
    }
    return vecChain;
  }();
  return s_vecChain;
}

std::string CLoginLineClassifier::SlotPattern(int nSlot) {
  const stSlotRow* pRow = RowOfSlot(nSlot);
  return pRow == nullptr ? "" : pRow->pszPattern;
}

linked_ptr<CPcreHolder>* CLoginLineClassifier::SlotByNumber(int nSlot) {
  if (nSlot < 0 || nSlot >= kSlotCount) return nullptr;
  return &m_pSlots[nSlot];
}

bool CLoginLineClassifier::IsCompiled(int nSlot) const {
  return m_pSlots[nSlot] && m_pSlots[nSlot]->GetRegObj() != nullptr;
}

// Compiling

bool CLoginLineClassifier::InitRegPtrs(const std::function<std::string(int)>& fnPattern) {
  // Forms with the same text share one compiled pattern.
  CCrackRegLoader regLoader;
  bool bForms = true;
  for (stForm& form : m_vecForms) {
    if (!form.pPeer) bForms &= regLoader.BuildReg(PeerFormText(*form.pRow, false), form.pPeer);
    if (form.pRow->eEnd == kEndsWithKey && !form.pCertificate) {
      bForms &= regLoader.BuildReg(PeerFormText(*form.pRow, true), form.pCertificate);
    }
  }
  for (const stSlotRow& row : kSlotRows) {
    if (!BuildRegObj(fnPattern(row.nSlot), m_pSlots[row.nSlot])) return false;
  }
  return bForms;
}

bool CLoginLineClassifier::BuildRegObj(const std::string& strPattern,
                                       linked_ptr<CPcreHolder>& pSlot) {
  if (void* pReg = CPcreHolder::Compile(strPattern)) {
    linked_ptr<CPcreHolder> pHolder(new CPcreHolder());
    pHolder->SetRegObj(pReg);
    pSlot = pHolder;
  }
  return pSlot != nullptr;
}

// One slot

bool CLoginLineClassifier::CheckLine(const linked_ptr<CPcreHolder>& pSlot,
                                     const std::string& strLine,
                                     std::vector<std::string>& vecCaptures,
                                     std::string& strLoginType) const {
  if (!pSlot || pSlot->GetRegObj() == nullptr) return false;
  std::vector<int> vecOffsets(pSlot->GetCaptureCount() + 16, 0);
  int nResult =
      pSlot->Exec(strLine, 0, false, vecOffsets.data(), static_cast<int>(vecOffsets.size()));
  if (nResult <= 0) return false;
  for (int i = 1; i < nResult; ++i) {
    int nStart = vecOffsets[2 * i];
    int nEnd = vecOffsets[2 * i + 1];
    if (nStart < 0 || nEnd < 0 || nEnd < nStart) return false;
    vecCaptures.push_back(strLine.substr(nStart, nEnd - nStart));
  }
  strLoginType = GetLoginType(pSlot);
  return true;
}

std::string CLoginLineClassifier::GetLoginType(const linked_ptr<CPcreHolder>& pSlot) const {
  if (!pSlot || pSlot->GetRegObj() == nullptr) return "N/A";
  for (int nSlot = 0; nSlot < kSlotCount; ++nSlot) {
    if (&m_pSlots[nSlot] == &pSlot) return LoginTypeOfSlot(nSlot);
  }
  return "N/A";
}

std::string CLoginLineClassifier::GetEventTimeFromLine(const std::string& strLine) const {
  if (!IsCompiled(kStampSlot)) return "";
  stSyslogHeader header;
  ParseSyslogHeader(strLine, header);
  std::string strStamp;
  if (GetClassicStamp(strLine, header, strStamp)) return strStamp;
  std::vector<std::string> vecCaptures;
  std::string strLoginType;
  if (CheckLine(m_pSlots[kStampSlot], strLine, vecCaptures, strLoginType) &&
      vecCaptures.size() == 1) {
    return vecCaptures[0];
  }
  return "";
}

bool CLoginLineClassifier::IpToIpv4(const std::string& strAddress, std::string& strResult) const {
  if (!IsIpv4(strAddress)) return false;
  strResult = strAddress;
  return true;
}

bool CLoginLineClassifier::IpToIpv6(const std::string& strAddress, std::string& strResult) const {
  if (!IsIpv6(strAddress)) return false;
  strResult = strAddress;
  return true;
}

bool CLoginLineClassifier::IsIpv4(const std::string& strAddress) const {
  if (strAddress.find(':') != std::string::npos) return false;
  if (!IsCompiled(kIpv4Slot)) return false;
  int nOffsets[16] = {0};
  return m_pSlots[kIpv4Slot]->Exec(strAddress, 0, false, nOffsets, 16) >= 0;
}

bool CLoginLineClassifier::IsIpv6(const std::string& strAddress) const {
  if (strAddress.find(':') == std::string::npos) return false;
  if (!IsCompiled(kIpv6Slot)) return false;
  // Most matches of this pattern do not fit 16 integers; a result of 0
  // still means a match.
  int nOffsets[16] = {0};
  return m_pSlots[kIpv6Slot]->Exec(strAddress, 0, false, nOffsets, 16) >= 0;
}

// One line

bool CLoginLineClassifier::ClassifyLine(const std::string& strLine, stLoginLine& line) const {
  stSyslogHeader header;
  ParseSyslogHeader(strLine, header);
  // A header that names its program must name sshd's: the same words from
  // another program (any local user's logger) are no sshd login. A layout
  // not recognised proves nothing either way and is read as it comes.
  if (header.eLayout != stSyslogHeader::kUnknown &&
      !IsSshdProgram(Part(strLine, header.nProgramBegin, header.nProgramEnd), m_vecExtraTags)) {
    return false;
  }
  stMessage message;
  if (!FindMessage(strLine, header, message)) return false;
  const stForm* pForm = nullptr;
  stFields fields;
  if (!MatchForm(strLine, message, pForm, fields)) return false;
  if (!Fill(strLine, *pForm, fields, line)) return false;
  TakeOrigin(Part(strLine, header.nProgramBegin, header.nProgramEnd),
             Part(strLine, header.nPidBegin, header.nPidEnd),
             Part(strLine, header.nHostBegin, header.nHostEnd), m_vecExtraTags, line);
  // A line about another process's connection names it in its text.
  if (pForm->pRow->eNumber == kPidNumber) {
    fields.Assign(strLine, stFields::kNumber, line.strPid);
    line.bAuthProcess = false;
  }
  TakeEventTime(strLine, header, message.nStart, line.eventTime.strText, line.eventTime.tInstant);
  return true;
}

bool CLoginLineClassifier::SshdMessageOf(const std::string& strLine,
                                         std::string& strMessage) const {
  stSyslogHeader header;
  ParseSyslogHeader(strLine, header);
  if (header.eLayout == stSyslogHeader::kUnknown || header.nMessage < 0 ||
      !IsSshdProgram(Part(strLine, header.nProgramBegin, header.nProgramEnd), m_vecExtraTags)) {
    return false;
  }
  strMessage.assign(strLine, static_cast<size_t>(header.nMessage), std::string::npos);
  return true;
}

bool CLoginLineClassifier::ClassifyMessage(const std::string& strMessage,
                                           const stMessageOrigin& origin, stLoginLine& line) const {
  // What ClassifyLine reads from the header of the entry's syslog line.
  stSyslogHeader stamp;
  const bool bStamp = SetJournalStamp(vek::CJournalEntry::StampTime(origin.nRealtimeUsec), stamp);
  if (bStamp && !IsSshdProgram(origin.svProgram, m_vecExtraTags)) return false;
  stMessage message;
  if (bStamp) {
    // An rfc3339 header: the message follows the tag's ": " and any blanks.
    if (!ScanMessage(strMessage, SkipBlanks(strMessage, 0), message)) return false;
  } else {
    // A stamp that the header reader does not take: a layout not
    // recognised, whose message stands right after the line's first ": ",
    // which is the host's own when the host ends in a colon. Such a line
    // has no stamp and no host.
    if (!origin.svHost.empty() && origin.svHost.back() == ':') return false;
    if (!ScanMessage(strMessage, 0, message)) return false;
  }
  const stForm* pForm = nullptr;
  stFields fields;
  if (!MatchForm(strMessage, message, pForm, fields)) return false;
  if (!Fill(strMessage, *pForm, fields, line)) return false;
  TakeOrigin(origin.svProgram, origin.svPid, bStamp ? origin.svHost : std::string_view(),
             m_vecExtraTags, line);
  if (pForm->pRow->eNumber == kPidNumber) {
    fields.Assign(strMessage, stFields::kNumber, line.strPid);
    line.bAuthProcess = false;
  }
  TakeEventTime(strMessage, stamp, 0, line.eventTime.strText, line.eventTime.tInstant);
  return true;
}

bool CLoginLineClassifier::MatchForm(const std::string& strText, const stMessage& message,
                                     const stForm*& pForm, stFields& fields) const {
  switch (MatchPeerForm(strText, message, pForm, fields)) {
    case kAmbiguous:
      return false;
    case kShaped:
      break;
    case kUnshaped:
      // Without sshd's usual ending (a line cut short, an unusual tail) a
      // slot's own captures stand, but only when no address can hide in the
      // message.
      if (!HasSingleFrom(strText, message.nStart)) return false;
      if (!MatchSlot(strText, message, pForm, fields)) return false;
      break;
  }
  // A slot that did not compile takes no line, in either form.
  return pForm->pRow->nSlot == kNoSlot || IsCompiled(pForm->pRow->nSlot);
}

bool CLoginLineClassifier::ScanMessage(const std::string& strLine, size_t nStart,
                                       stMessage& message) {
  size_t nPos = nStart;
  if (HasWordAt(strLine, nPos, kErrorPrefix)) nPos += strlen(kErrorPrefix);
  if (HasWordAt(strLine, nPos, kPamPrefix)) nPos += strlen(kPamPrefix);
  int nCountBegin = -1;
  int nCountEnd = -1;
  if (HasWordAt(strLine, nPos, kRepeated)) {
    size_t nCount = nPos + strlen(kRepeated);
    size_t nEnd = nCount;
    while (nEnd < strLine.size() && !IsSpace(strLine[nEnd])) ++nEnd;
    if (nEnd > nCount && HasWordAt(strLine, nEnd, kRepeatedTimes)) {
      nCountBegin = static_cast<int>(nCount);
      nCountEnd = static_cast<int>(nEnd);
      nPos = nEnd + strlen(kRepeatedTimes);
    }
  }
  const std::vector<const char*>& vecPhrases = Phrases();
  for (size_t nPhrase = 0; nPhrase < vecPhrases.size(); ++nPhrase) {
    if (!HasWordAt(strLine, nPos, vecPhrases[nPhrase])) continue;
    size_t nPhraseEnd = nPos + strlen(vecPhrases[nPhrase]);
    int nMethodBegin = -1;
    int nMethodEnd = -1;
    if (IsMethodPhrase(static_cast<int>(nPhrase))) {
      // "Failed METHOD for ": the phrase ends after " for ".
      size_t nEnd = nPhraseEnd;
      while (nEnd < strLine.size() && IsMethodChar(strLine[nEnd])) ++nEnd;
      if (nEnd == nPhraseEnd || !HasWordAt(strLine, nEnd, " for ")) continue;
      nMethodBegin = static_cast<int>(nPhraseEnd);
      nMethodEnd = static_cast<int>(nEnd);
      nPhraseEnd = nEnd + 5;
    }
    message.nStart = static_cast<int>(nStart);
    message.nPhraseEnd = static_cast<int>(nPhraseEnd);
    message.nPhrase = static_cast<int>(nPhrase);
    message.nCountBegin = nCountBegin;
    message.nCountEnd = nCountEnd;
    message.nMethodBegin = nMethodBegin;
    message.nMethodEnd = nMethodEnd;
    return true;
  }
  return false;
}

bool CLoginLineClassifier::FindMessage(const std::string& strLine, stSyslogHeader& header,
                                       stMessage& message) const {
  if (header.eLayout != stSyslogHeader::kUnknown) {
    return ScanMessage(strLine, static_cast<size_t>(header.nMessage), message);
  }
  // A layout not recognised: the message begins at the start of a line
  // that carries no tag, or right after the tag's ": ", the first in the
  // line: the header before it holds none, and whatever the client chose
  // comes after it.
  size_t nFirst = strLine.find_first_not_of(" \t");
  if (nFirst != std::string::npos && ScanMessage(strLine, nFirst, message)) return true;
  size_t nTag = strLine.find(": ");
  if (nTag == std::string::npos || !ScanMessage(strLine, nTag + 2, message)) return false;
  ParseTagBefore(strLine, static_cast<int>(nTag), header);
  return true;
}

CLoginLineClassifier::MatchResult CLoginLineClassifier::MatchPeerForm(const std::string& strLine,
                                                                      const stMessage& message,
                                                                      const stForm*& pForm,
                                                                      stFields& fields) const {
  static const stFields::Field kOrder[] = {stFields::kUser, stFields::kAddress, stFields::kPort,
                                           stFields::kKeyType, stFields::kKey};
  static const stFields::Field kOwnOrder[] = {stFields::kUser, stFields::kAddress, stFields::kPort,
                                              stFields::kReason, stFields::kNumber};
  int nOffsets[kOffsetCount];
  for (const stForm& form : m_vecForms) {
    if (form.nPhrase != message.nPhrase) continue;
    if (form.pRow->bRepeatedOnly && message.nCountBegin < 0) continue;
    if (form.pszUserWords != nullptr &&
        !HasWordAt(strLine, static_cast<size_t>(message.nPhraseEnd), form.pszUserWords)) {
      continue;
    }
    const PeerEnd eEnd = form.pRow->eEnd;
    for (const linked_ptr<CPcreHolder>* pReg : {&form.pPeer, &form.pCertificate}) {
      if (!*pReg) continue;
      int nGroups = (*pReg)->Exec(strLine, message.nPhraseEnd, true, nOffsets, kOffsetCount);
      if (nGroups <= 0) continue;
      stFields found;
      if (!found.Take(nOffsets, nGroups, eEnd == kOwnPattern ? kOwnOrder : kOrder, 5)) {
        return kUnshaped;
      }
      // What the client chose after the peer (a certificate's id, a
      // hostbased client's user and host, the names of a change of user):
      // when it holds a peer's shape of its own, the line reads as well
      // with that one as sshd's.
      if (IsClientTextAfter(eEnd, pReg == &form.pCertificate) &&
          HoldsSecondEnding(strLine, eEnd, found.nEnd[stFields::kKey],
                            found.nEnd[stFields::kPort])) {
        return kAmbiguous;
      }
      found.nBegin[stFields::kCount] = message.nCountBegin;
      found.nEnd[stFields::kCount] = message.nCountEnd;
      found.nBegin[stFields::kMethod] = message.nMethodBegin;
      found.nEnd[stFields::kMethod] = message.nMethodEnd;
      pForm = &form;
      fields = found;
      return kShaped;
    }
  }
  return kUnshaped;
}

bool CLoginLineClassifier::MatchSlot(const std::string& strLine, const stMessage& message,
                                     const stForm*& pForm, stFields& fields) const {
  static const stFields::Field kOrder[] = {stFields::kUser, stFields::kAddress, stFields::kPort,
                                           stFields::kKeyType, stFields::kKey};
  static const stFields::Field kRepeatedOrder[] = {stFields::kCount, stFields::kUser,
                                                   stFields::kAddress};
  int nOffsets[kOffsetCount];
  for (const stForm& form : m_vecForms) {
    if (form.nPhrase != message.nPhrase) continue;
    if (form.pRow->bRepeatedOnly && message.nCountBegin < 0) continue;
    if (form.pRow->nSlot == kNoSlot) continue;  // only its peer form takes a line
    const linked_ptr<CPcreHolder>& pSlot = m_pSlots[form.pRow->nSlot];
    if (!pSlot) continue;
    int nGroups = pSlot->Exec(strLine, message.nStart, false, nOffsets, kOffsetCount);
    if (nGroups <= 0) continue;
    stFields found;
    bool bTaken = form.pRow->bRepeatedOnly ? found.Take(nOffsets, nGroups, kRepeatedOrder, 3)
                                           : found.Take(nOffsets, nGroups, kOrder, 5);
    if (!bTaken) continue;
    pForm = &form;
    fields = found;
    return true;
  }
  return false;
}

bool CLoginLineClassifier::Fill(const std::string& strLine, const stForm& form,
                                const stFields& fields, stLoginLine& line) const {
  const stFormRow& row = *form.pRow;
  if (!fields.Has(stFields::kUser) || !fields.Has(stFields::kAddress)) return false;
  if (row.bRepeatedOnly) {
    if (!fields.Has(stFields::kCount)) return false;
    std::string strCount;
    fields.Assign(strLine, stFields::kCount, strCount);
    bool bOk = false;
    long nRepeat = vek::CStringUtil::StringToInt(strCount, &bOk, 10);
    if (!bOk || nRepeat <= 0) return false;
    line.nRepeatCount = ClampToInt(nRepeat);
  }
  int nNumber = 0;
  if (row.eNumber != kNoNumber) {
    if (!fields.Has(stFields::kNumber)) return false;
    std::string strNumber;
    fields.Assign(strLine, stFields::kNumber, strNumber);
    bool bOk = false;
    long nValue = vek::CStringUtil::StringToInt(strNumber, &bOk, 10);
    if (!bOk || nValue <= 0) return false;
    nNumber = ClampToInt(nValue);
  }
  line.eKind = row.eKind;
  line.eEvent = row.eEvent;
  line.bInvalidUser = row.eUser == kInvalidUser;
  line.nSlot = row.nSlot;
  line.strLoginType = row.pszLoginType;
  if (row.bMethod && fields.Has(stFields::kMethod)) {
    fields.Assign(strLine, stFields::kMethod, line.strLoginType);
  }
  line.strLogPrefix = row.pszLogPrefix;
  fields.Assign(strLine, stFields::kUser, line.strUser);
  fields.Assign(strLine, stFields::kAddress, line.strAddress);
  if (row.eKind == stLoginLine::kRefused) {
    line.strReason = row.pszReason;
    if (fields.Has(stFields::kReason)) {
      line.strReason.append(strLine, fields.nBegin[stFields::kReason],
                            fields.nEnd[stFields::kReason] - fields.nBegin[stFields::kReason]);
    }
    if (row.eEvent == stLoginLine::kPenalised || row.eEvent == stLoginLine::kPenaltyDeferred) {
      DropHostMask(line.strAddress);
    }
  }
  if (row.eNumber == kDropsNumber) line.nRepeatCount = nNumber;
  if ((row.eEnd == kEndsWithKey || row.eEnd == kEndsWithHostKey) && fields.Has(stFields::kKey)) {
    fields.Assign(strLine, stFields::kKeyType, line.strKeyText);
    line.strKeyText += ' ';
    line.strKeyText.append(strLine, fields.nBegin[stFields::kKey],
                           fields.nEnd[stFields::kKey] - fields.nBegin[stFields::kKey]);
  }
  if (fields.Has(stFields::kPort)) {
    line.nPeerPort =
        PortNumber(strLine, fields.nBegin[stFields::kPort], fields.nEnd[stFields::kPort]);
    if (row.eKind == stLoginLine::kSuccess) {
      fields.Assign(strLine, stFields::kPort, line.strClientPort);
    }
  }
  return true;
}

void CLoginLineClassifier::TakeEventTime(const std::string& strLine, const stSyslogHeader& header,
                                         int nMessage, std::string& strTime, time_t& tTime) const {
  // Without the stamp slot no stamp is read at all.
  if (!IsCompiled(kStampSlot)) return;
  if (GetClassicStamp(strLine, header, strTime)) {
    tTime = header.tInstant;
    return;
  }
  // A stamp of a shape the header does not know: the first text of the
  // stamp slot's shape before the message.
  if (nMessage <= 0) return;
  std::vector<std::string> vecCaptures;
  std::string strLoginType;
  if (CheckLine(m_pSlots[kStampSlot], strLine.substr(0, nMessage), vecCaptures, strLoginType) &&
      vecCaptures.size() == 1) {
    strTime = vecCaptures[0];
  }
}
