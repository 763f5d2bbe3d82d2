#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "ban/BanRecord.h"
#include "ban/BanStore.h"

// What `crackhost status` tells: whether the daemon runs and what it
// follows, the running bans and the top offenders.
struct stBanStatus {
  std::string strStateDir;
  bool bStateFound = false;  // false: no daemon ever ran with this state
  bool bRunning = false;     // a crackhost run --ban holds the state
  pid_t nPid = 0;
  time_t tStarted = 0;    // of the daemon, running or last
  std::string strSource;  // what it follows
  bool bDryRun = false;   // the daemon decides in dry run
  time_t tNow = 0;
  std::vector<stBanRecord> vecBans;      // running, longest left first
  std::vector<stOffender> vecOffenders;  // most attempts first
};

// The status for a person: a few lines.
std::string FormatStatusText(const stBanStatus& status);

// The status as one JSON object on one line:
//   {"state_dir":"...","running":true,"pid":123,"started":EPOCH,"source":"...","dry_run":false,
//    "now":EPOCH,"bans":[{"target":"192.0.2.7","since":EPOCH,"until":EPOCH,"remaining":SECONDS,
//    "count":1,"attempts":5,"reason":"...","dry_run":false}],
//    "offenders":[{"address":"192.0.2.7","attempts":12,"first":EPOCH,"last":EPOCH}]}
std::string FormatStatusJson(const stBanStatus& status);
