#pragma once

#include <ctime>
#include <string>

#include "agent/ObserverFeed.h"

// One login attempt as the module counted it, or one connection sshd itself
// refused: what a host that acts on attempts (a ban policy, metrics) needs
// beyond the module's messages. A plain copyable value.
struct stLoginAttemptEvent {
  enum Kind {
    kFailed,       // failed logins of an existing user
    kInvalidUser,  // attempts for a user sshd does not know
    kSuccess,      // an accepted login
    kRefused,      // sshd refused or penalised the source: no login attempt
  };
  Kind eKind = kFailed;
  // The source address, validated. Empty for a refusal that blames no
  // source: a MaxStartups drop (sshd refuses whoever comes while too many
  // connections wait) and a count of drops sshd did not log one by one.
  std::string strAddress;
  std::string strUser;  // empty when the line names none
  // The attempts the line stands for (a repeated summary, the rest of a
  // connection's tries); 1 for a success; for a refusal the connections
  // refused (1, or the count of drops not logged).
  long nAttempts = 1;
  std::string strLoginType;  // "1", "2", "3", a method's name, or "N/A"
  std::string strPid;        // sshd's process id, or "N/A"
  std::string strEventTime;  // the line's stamp, "Mmm dd HH:MM:SS", or empty
  // The instant of the line's stamp when the stamp tells it (a year and a
  // zone), else the wall time at which the line was counted.
  time_t tEventTime = 0;
  std::string strHost;  // the host of origin; empty for this machine
  // kRefused: what sshd said ("penalty: failed authentication",
  // "past Maxstartups", "MaxStartups", "PerSourcePenalties"), else empty.
  std::string strReason;
};

// The host's feed of login attempts: the module publishes every attempt it
// counts (stale lines are not counted and not published) and every refusal
// it recognises, in the order it counts them; the host may observe them.
// Nothing is observed unless the host sets an observer, which the agent does
// not. Publish may be called from several threads at once; events reach the
// observer one at a time (see CObserverFeed).
class CLoginAttemptFeed : public CObserverFeed<stLoginAttemptEvent> {};

// The host's one feed of login attempts.
CLoginAttemptFeed* GetLoginAttemptFeedInstance();
