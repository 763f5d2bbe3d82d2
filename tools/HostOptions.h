#pragma once

#include <string>
#include <utility>
#include <vector>

// Exit statuses of crackhost.
enum HostExitStatus {
  kExitDone = 0,     // the command did its work
  kExitModule = 1,   // the module could not be loaded or started, or the output failed
  kExitUsage = 2,    // bad usage or an unreadable input
  kExitNothing = 3,  // replay: the input held no sshd login that the module recognised
};

// The warning types a hook can be limited to: the module's, then those of
// its campaign checks.
extern const char* const kWarningTypes[9];

// One runtime switch: key and decimal value text.
using HostSwitch = std::pair<std::string, std::string>;

// The command line of crackhost.
struct stHostOptions {
  std::string strCommand;                 // "run", "replay" or a ban command; empty with bHelp
  bool bHelp = false;                     // --help or -h anywhere
  bool bVersion = false;                  // --version anywhere (unless help was asked for)
  std::string strRoot = "/";              // --root (replay ignores it)
  std::string strStateDir;                // --state-dir (run, ban commands); empty: see StateDirOf
  std::string strAppDir;                  // --app-dir; empty: the installation's
  std::string strModule;                  // --module; empty: the installed or built one
  std::vector<HostSwitch> vecSwitches;    // --set, in order
  std::string strSwitchesFile;            // --switches (run only)
  std::string strOutput;                  // --output; empty: standard output
  std::string strLog;                     // --log; empty: standard error
  int nLogLevel = 2;                      // --log-level
  std::string strSshdConfig;              // --sshd-config (replay only)
  bool bSummary = false;                  // --summary (replay only)
  bool bPrintMissed = false;              // --print-missed (replay only; implies --summary)
  std::string strHook;                    // --on-warning, as found on PATH (run only)
  std::vector<std::string> vecHookTypes;  // --on-warning-types; empty: every type
  int nHookJobs = 4;                      // --on-warning-jobs: runs at once
  int nHookTimeoutSeconds = 30;           // --on-warning-timeout
  std::vector<std::string> vecLogFiles;   // replay's LOGFILE arguments, "-" for standard input
  std::string strJournal;                 // --journal (replay only): a journal file or directory
  bool bJournalRemote = false;            // --journal-remote: collected journals of other machines
  std::vector<std::string> vecSshdTags;   // --sshd-tag: program tags that name sshd besides its own
  std::string strMetrics;                 // --metrics [ADDR:]PORT (run only); empty: none served
  bool bBan = false;                      // --ban (run only)
  // --config; empty: the default file, if any (run, the ban commands); replay:
  // the ban settings the summary's dry run takes, none without it
  std::string strConfig;
  bool bJson = false;     // --json (status only)
  std::string strTarget;  // ban, unban: ADDR or PREFIX
  std::string strFor;     // --for DURATION (ban only)
};

// Whether `strCommand` is one of the ban commands: status, ban, unban, flush.
bool IsBanCommand(const std::string& strCommand);

// Parses argv. True with `options` filled (only bHelp or bVersion set when
// help or the version was asked for); false with `strError` set to a
// one-line reason, for exit status 2. A switches file given to run is read
// here once, so that a bad one is bad usage; run's --root must be a
// directory and --on-warning an executable file. The ban commands take
// --root, --state-dir and --config as run does; ban and unban one target.
bool ParseHostOptions(int argc, char** argv, stHostOptions& options, std::string& strError);

// Splits "KEY=VALUE" (blanks around either part dropped) and checks it: the
// key must be one of the switches the module reads and the value a decimal
// integer. True with `entry` filled; false with `strError` set to the reason.
bool ParseSwitch(const std::string& strText, HostSwitch& entry, std::string& strError);

// Reads KEY=VALUE lines (blank lines and lines starting with "#" ignored),
// each checked as ParseSwitch does. The file must be a regular file of at
// most kMaxSwitchesFileSize bytes; it is opened without blocking, so a named
// pipe is refused at once. True with the switches appended to `vecSwitches`;
// false with `strError` set to "FILE:LINE: reason" or the reason the file
// cannot be read, and `vecSwitches` unchanged.
bool ReadSwitchesFile(const std::string& strPath, std::vector<HostSwitch>& vecSwitches,
                      std::string& strError);

// The switches of one delivery, in the order they are applied (a later one
// wins): logon=1, crack_campaign_check=1 (the campaign checks, which the
// module leaves off), in replay also login_check_time=0, then the switches file
// (run), then every --set. False with `strError` set when the switches file
// cannot be read; `vecSwitches` is then left empty.
bool BuildSwitches(const stHostOptions& options, std::vector<HostSwitch>& vecSwitches,
                   std::string& strError);

// Where run keeps what survives a restart (the detector's positions and
// counts, and the bans), which the ban commands share: --state-dir, else
// /var/lib/crackhost under --root. Replay keeps nothing: empty.
std::string StateDirOf(const stHostOptions& options);

// The state directory under the root when --state-dir is not given.
inline constexpr char kDefaultStateDir[] = "/var/lib/crackhost";

// The report period in seconds that the switches set: the last
// login_report_period, else 60.
long ReportPeriodSeconds(const std::vector<HostSwitch>& vecSwitches);

// The value of the last switch `strKey`, else `nDefault`.
long SwitchValue(const std::vector<HostSwitch>& vecSwitches, const std::string& strKey,
                 long nDefault);

// The longest --sshd-tag name, as the module's settings take it.
const size_t kMaxSshdTagLength = 64;

// The largest switches file read: 1 MiB.
const long kMaxSwitchesFileSize = 1 << 20;

// The usage text, several lines.
std::string HostUsage();

// "crackhost VERSION", one line.
std::string HostVersion();
