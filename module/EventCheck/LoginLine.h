#pragma once

#include <ctime>
#include <string>

#include "LoginInfo.h"

// One classified sshd line, ready for its counting entry point: what
// CLoginLineClassifier took from the line. A plain copyable value.
struct stLoginLine {
  enum Kind { kNone, kFailed, kInvalid, kSuccess };
  Kind eKind = kNone;
  int nSlot = -1;  // the pattern slot of the message form that took the line
  std::string strAddress;
  std::string strUser;
  std::string strLogPrefix;  // failed logins only
  std::string strLoginType = "N/A";
  // The line's stamp as a classic syslog stamp ("Mar  5 10:01:02"), in local
  // time: as written for a classic stamp, converted for a stamp with a zone;
  // empty without a stamp.
  std::string strEventTime;
  // The instant of the stamp when it names its year and zone, else
  // kUnknownEventTime.
  time_t tEventTime = kUnknownEventTime;
  std::string strPid = "N/A";  // from sshd's program tag
  std::string strKeyText;      // key type and fingerprint of a public-key message
  std::string strClientPort;   // successful logins only
  int nRepeatCount = 0;        // of a "message repeated" summary

  // Back to the values of a new record; the strings keep their memory.
  void Reset() {
    eKind = kNone;
    nSlot = -1;
    strAddress.clear();
    strUser.clear();
    strLogPrefix.clear();
    strLoginType = "N/A";
    strEventTime.clear();
    tEventTime = kUnknownEventTime;
    strPid = "N/A";
    strKeyText.clear();
    strClientPort.clear();
    nRepeatCount = 0;
  }
};
