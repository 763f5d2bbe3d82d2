#pragma once

#include <string>

#include "EventTime.h"

// One classified sshd line, ready for its counting entry point: what
// CLoginLineClassifier took from the line. A plain copyable value.
struct stLoginLine {
  // kConnection: a line that tells of an sshd connection (a user named, a
  // close, the limit of attempts reached), no attempt of its own.
  // kRefused: sshd refused or penalised a source before any login (its
  // PerSourcePenalties and MaxStartups): no login attempt, never counted.
  enum Kind { kNone, kFailed, kInvalid, kSuccess, kConnection, kRefused };
  // What a kConnection or kRefused line tells.
  enum Event {
    kNoEvent,
    kUserNamed,       // "Invalid user NAME from ADDRESS port N"
    kClosed,          // closed or reset before authentication, the user named
    kMaxTries,        // "maximum authentication attempts exceeded for ..."
    kMaxTriesClosed,  // "Disconnecting ...: Too many authentication failures"
    kClosedNoUser,    // closed before any user was named: a scanner's
    // kRefused:
    kDropped,          // "drop connection #N from [ADDRESS]:PORT on ...: REASON"
    kPenalised,        // a penalty in force for the source from now on
    kPenaltyDeferred,  // a penalty noted, not yet in force: nothing refused
    kDropsNotLogged,   // "... logging rate-limited: additional N connections dropped"
  };
  Kind eKind = kNone;
  Event eEvent = kNoEvent;
  // The pattern slot of the message form that took the line; -1 for the
  // forms that have none (the connection lines, an invalid user's repeated
  // password failure).
  int nSlot = -1;
  // The peer as sshd wrote it; empty for the lines that name none of their
  // own (a count of drops not logged, a timeout that names the connection
  // by its process id).
  std::string strAddress;
  std::string strUser;
  std::string strLogPrefix;  // for the counting log line of a failed login
  std::string strLoginType = "N/A";
  stEventTime eventTime;       // the line's stamp
  std::string strPid = "N/A";  // from sshd's program tag
  bool bAuthProcess = false;   // the tag is sshd-auth's, the process of authentication
  std::string strHost;         // the host the header or the journal entry names; empty for none
  int nPeerPort = -1;          // the client's port, when the message names one
  bool bInvalidUser = false;   // a kConnection line that says "invalid user"
  std::string strKeyText;      // key type and fingerprint of a public-key message
  std::string strClientPort;   // successful logins only
  int nRepeatCount = 0;        // of a "message repeated" summary; the drops of kDropsNotLogged
  // kRefused: what sshd gave as the reason ("penalty: failed authentication",
  // "MaxStartups"); empty otherwise.
  std::string strReason;

  // Back to the values of a new record, every member; the strings keep
  // their memory.
  void Reset() {
    eKind = kNone;
    eEvent = kNoEvent;
    nSlot = -1;
    strAddress.clear();
    strUser.clear();
    strLogPrefix.clear();
    strLoginType = "N/A";
    eventTime.Clear();
    strPid = "N/A";
    bAuthProcess = false;
    strHost.clear();
    nPeerPort = -1;
    bInvalidUser = false;
    strKeyText.clear();
    strClientPort.clear();
    nRepeatCount = 0;
    strReason.clear();
  }
};
