/*
 * Turns crackhost's command line into one stHostOptions, or into a one-line reason for refusing
 * it, and derives from the result the switches to deliver and the state directory.
 * ParseHostOptions looks for help and version first, hands the ban commands to their own parser,
 * and otherwise walks the arguments once, leaving rules that span several options until after the
 * walk. Helpers that take a value advance the caller's index past it. Switches travel as an
 * ordered list of text pairs in which duplicates are allowed and the last entry of a key counts,
 * so defaults, file and command line are layered simply by appending.
 */
#include "HostOptions.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "vek/FileUtil.h"
#include "vek/StringUtil.h"
#include "CrackLimits.h"
#include "metrics/MetricsServer.h"

// The header's extern declaration gives this const array external linkage, and its size of 9 is
// repeated there, so a new type changes both. An initializer list shorter than the size would
// leave null pointers, which ParseHookTypes would then compare with a string.
const char* const kWarningTypes[9] = {"SSHCRACK",    "SSHINVALIDCRACK", "SSHCRACKOK",
                                      "SSHLOGIN",    "SSHCRACKNET",     "SSHSPRAY",
                                      "SSHCAMPAIGN", "SSHSLOWCRACK",    "SSHFLEET"};

namespace {

// Moves `nIndex` onto the value, so the caller's loop increment continues behind it. The value is
// taken whatever it looks like: in "--log --json" the log file is named "--json". With no argument
// left, `nIndex` and `strValue` stay as they were.
bool TakeValue(int argc, char** argv, int& nIndex, std::string& strValue, std::string& strError) {
  std::string strOption = argv[nIndex];
  if (nIndex + 1 >= argc) {
    strError = "option " + strOption + " needs a value";
    return false;
  }
  strValue = argv[++nIndex];
  return true;
}

// The switches that the module reads; any other key is a typing error.
bool IsKnownSwitch(const std::string& strKey) {
  for (const char* pszKnown : crack::kSwitchNames) {
    if (strKey == pszKnown) return true;
  }
  return false;
}

// Built from the same table that IsKnownSwitch searches, so the error text lists exactly the keys
// that are accepted.
std::string KnownSwitches() {
  std::string strKnown;
  for (const char* pszKnown : crack::kSwitchNames) {
    if (!strKnown.empty()) strKnown += ", ";
    strKnown += pszKnown;
  }
  return strKnown;
}

// Takes a decimal count from `nMin` to `nMax`, both included; `nCount` keeps its old value on
// failure.
bool TakeCount(int argc, char** argv, int& nIndex, int nMin, int nMax, int& nCount,
               std::string& strError) {
  // Copied before TakeValue moves `nIndex`, since afterwards argv[nIndex] is the value and no
  // longer the option's name.
  std::string strOption = argv[nIndex];
  std::string strValue;
  if (!TakeValue(argc, argv, nIndex, strValue, strError)) return false;
  char* pEnd = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a leftover error would make
  // a good number look bad.
  errno = 0;
  long nValue = strtol(strValue.c_str(), &pEnd, 10);
  // An empty value needs its own test: strtol stops at once on the terminating zero, so `*pEnd`
  // looks like a complete parse with the result 0. "12x" fails on `*pEnd`, and "65" fails the
  // range when `nMax` is 64.
  if (strValue.empty() || *pEnd != '\0' || errno != 0 || nValue < nMin || nValue > nMax) {
    strError = "bad " + strOption + " (want " + std::to_string(nMin) + " to " +
               std::to_string(nMax) + "): " + strValue;
    return false;
  }
  // The range test above has put the value between two ints, so the cast loses nothing.
  nCount = static_cast<int>(nValue);
  return true;
}

// The regular-file test matters because access with X_OK also succeeds for a directory that may be
// searched. stat follows symbolic links, so a link to a program counts as the program.
bool IsExecutableFile(const std::string& strPath) {
  struct stat st;
  return stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(strPath.c_str(), X_OK) == 0;
}

// The hook program as it will be run: a name with a "/" as it is, else the
// first executable of that name on PATH. False with `strError` set.
bool FindHookProgram(const std::string& strProgram, std::string& strFound, std::string& strError) {
  if (strProgram.empty()) {
    strError = "--on-warning needs a program";
    return false;
  }
  // A relative name such as "./hook" is tested against the current directory; PATH is not searched
  // for it.
  if (strProgram.find('/') != std::string::npos) {
    if (!IsExecutableFile(strProgram)) {
      strError = "--on-warning: " + strProgram + " is not an executable file";
      return false;
    }
    strFound = strProgram;
    return true;
  }
  const char* pszPath = getenv("PATH");
  // The fixed list applies only when PATH is unset. A PATH that is set but empty is used as it is.
  std::string strPath = pszPath != nullptr ? pszPath : "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& strDir : vek::CStringUtil::stringSplit(strPath, ":", true)) {
    // An empty element of PATH means the current directory, as in a shell: with "/usr/bin::/bin"
    // and the program "hook", the second candidate is "./hook".
    std::string strCandidate = (strDir.empty() ? "." : strDir) + "/" + strProgram;
    if (IsExecutableFile(strCandidate)) {
      strFound = strCandidate;
      return true;
    }
  }
  strError = "--on-warning: no executable " + strProgram + " on PATH";
  return false;
}

// Names must match kWarningTypes exactly, in capitals, after blanks around them are dropped. Empty
// entries are skipped, so "SSHCRACK, ,SSHLOGIN" gives two types, while "," gives none and is
// refused. Clearing first makes a repeated option replace the earlier list instead of adding to
// it. On failure `vecTypes` may hold the names read before the bad one.
bool ParseHookTypes(const std::string& strList, std::vector<std::string>& vecTypes,
                    std::string& strError) {
  vecTypes.clear();
  for (const std::string& strRaw : vek::CStringUtil::stringSplit(strList, ",", true)) {
    std::string strType = vek::CStringUtil::stringTrimmed(strRaw);
    if (strType.empty()) continue;
    bool bKnown = false;
    for (const char* pszKnown : kWarningTypes) bKnown = bKnown || strType == pszKnown;
    if (!bKnown) {
      // The names are spelled out here and again in HostUsage, so a change to kWarningTypes has to
      // be made in both texts too.
      strError = "unknown warning type \"" + strType +
                 "\" for --on-warning-types (known: SSHCRACK, SSHINVALIDCRACK, SSHCRACKOK, "
                 "SSHLOGIN, SSHCRACKNET, SSHSPRAY, SSHCAMPAIGN, SSHSLOWCRACK, SSHFLEET)";
      return false;
    }
    vecTypes.push_back(strType);
  }
  // An empty `vecHookTypes` means every type, so a list such as "," must fail here; otherwise a
  // filter naming nothing would let all warnings through.
  if (vecTypes.empty()) {
    strError = "--on-warning-types needs at least one warning type";
    return false;
  }
  return true;
}

// A program tag as a syslog header writes it, and as the module's sshd_tags
// setting takes one.
bool IsSshdTag(const std::string& strTag) {
  if (strTag.empty() || strTag.size() > kMaxSshdTagLength) return false;
  for (char c : strTag) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from being negative where char is
    // signed; they would then compare below 0x20 and be refused. The comma and the brackets and
    // colon are separators around a tag, so a tag cannot contain them.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == ',' || c == '[' || c == ']' ||
        c == ':') {
      return false;
    }
  }
  return true;
}

// The options of status, ban, unban and flush.
bool ParseBanCommand(int argc, char** argv, stHostOptions& options, std::string& strError) {
  const std::string& strCommand = options.strCommand;
  bool bTakesTarget = strCommand == "ban" || strCommand == "unban";
  for (int i = 2; i < argc; ++i) {
    std::string strArg = argv[i];
    if (strArg == "--root") {
      if (!TakeValue(argc, argv, i, options.strRoot, strError)) return false;
    } else if (strArg == "--state-dir") {
      // An empty `strStateDir` makes StateDirOf choose the default, so an explicitly empty
      // directory is refused rather than silently replaced.
      if (!TakeValue(argc, argv, i, options.strStateDir, strError)) return false;
      if (options.strStateDir.empty()) {
        strError = "--state-dir needs a directory";
        return false;
      }
    } else if (strArg == "--config" && bTakesTarget) {
      if (!TakeValue(argc, argv, i, options.strConfig, strError)) return false;
    } else if (strArg == "--json" && strCommand == "status") {
      options.bJson = true;
    } else if (strArg == "--for" && strCommand == "ban") {
      // The duration is kept as text; it is not parsed here, and neither is the target below.
      if (!TakeValue(argc, argv, i, options.strFor, strError)) return false;
    } else if (bTakesTarget && options.strTarget.empty() && strArg.compare(0, 1, "-") != 0) {
      // Only the first word without a leading "-" becomes the target. A second one finds
      // `strTarget` filled and ends in the last branch, which reports that one ADDR or PREFIX is
      // taken.
      options.strTarget = strArg;
    } else if (strArg.compare(0, 1, "-") == 0) {
      strError = "unknown option for " + strCommand + ": " + strArg;
      return false;
    } else {
      strError = strCommand + " takes " + (bTakesTarget ? "one ADDR or PREFIX" : "no argument") +
                 ": " + strArg;
      return false;
    }
  }
  // Also catches a target given as an empty argument, which the loop stores without effect.
  if (bTakesTarget && options.strTarget.empty()) {
    strError = strCommand + " needs an ADDR or PREFIX";
    return false;
  }
  return true;
}

}  // namespace

// The text ends in a newline, as the usage text does, so it can be printed as it is.
std::string HostVersion() { return std::string("crackhost ") + CRACK_VERSION + "\n"; }

// ParseHostOptions uses this to choose the parser and StateDirOf to decide whether a state
// directory applies, so a new ban command has to be listed here as well as handled in
// ParseBanCommand.
bool IsBanCommand(const std::string& strCommand) {
  return strCommand == "status" || strCommand == "ban" || strCommand == "unban" ||
         strCommand == "flush";
}

// Plain text that nothing ties to the code: the switch keys, warning types, default state
// directory, count limits and default values are repeated by hand and must follow any change to
// the tables, the parser or stHostOptions.
std::string HostUsage() {
  return "usage: crackhost run    [options]\n"
         "       crackhost replay [options] LOGFILE...   (\"-\" reads standard input)\n"
         "       crackhost replay [options] --journal PATH   (a journal file or directory)\n"
         "       crackhost status [--json] | ban ADDR|PREFIX [--for DURATION]\n"
         "                | unban ADDR|PREFIX | flush   [--root DIR] [--state-dir DIR]\n"
         "       crackhost --version | --help\n"
         "options:\n"
         "  --root DIR          filesystem root (run only; default /)\n"
         "  --app-dir DIR       application directory holding conf/crack_config\n"
         "  --state-dir DIR     where positions, counts and bans survive a restart (run\n"
         "                      and the ban commands; default /var/lib/crackhost under\n"
         "                      --root)\n"
         "  --module PATH       the module library\n"
         "  --set KEY=VALUE     a runtime switch, repeatable (default logon=1 and\n"
         "                      crack_campaign_check=1; replay also login_check_time=0);\n"
         "                      keys: logon, stop_monitor, login_report_period,\n"
         "                      login_check_time, rdp_filter, crack_campaign_check\n"
         "  --switches FILE     KEY=VALUE lines, re-read on SIGHUP (run only)\n"
         "  --output FILE       messages and notices (default standard output);\n"
         "                      reopened on SIGHUP (run)\n"
         "  --log FILE          host log lines (default standard error); reopened on SIGHUP\n"
         "  --log-level N       most detailed log level written, 0 to 9 (default 2)\n"
         "  --sshd-config FILE  the sshd configuration the module sees (replay only)\n"
         "  --journal PATH      replay the sshd entries of a journal file or directory\n"
         "  --sshd-tag NAME     a program tag that names sshd besides its own, for a\n"
         "                      container that tags sshd's lines with its name; repeatable\n"
         "  --journal-remote    the journals systemd-journal-remote collected from other\n"
         "                      machines (run: ROOT/var/log/journal/remote instead of\n"
         "                      this machine's journal; replay: --journal is such a folder)\n"
         "  --metrics [ADDR:]PORT  serve Prometheus metrics at /metrics (run only;\n"
         "                      ADDR a numeric IPv4 address, default 127.0.0.1)\n"
         "  --summary           print what the log held on standard error (replay only;\n"
         "                      the default when standard error is a terminal)\n"
         "  --print-missed      with the summary, sshd's lines that no form recognised,\n"
         "                      grouped by form, with counts (replay only)\n"
         "  --on-warning PROGRAM         run PROGRAM for each warning (run only)\n"
         "  --on-warning-types T1,T2     only for these types (SSHCRACK, SSHINVALIDCRACK,\n"
         "                               SSHCRACKOK, SSHLOGIN, SSHCRACKNET, SSHSPRAY,\n"
         "                               SSHCAMPAIGN, SSHSLOWCRACK, SSHFLEET; default all)\n"
         "  --on-warning-jobs N          runs at once, 1 to 64 (default 4)\n"
         "  --on-warning-timeout SECONDS a run is killed after this, 1 to 3600 (default 30)\n"
         "  --ban               ban addresses in nftables by the [ban] settings (run only)\n"
         "  --config FILE       the settings file (default /etc/crackhost/crackhost.conf);\n"
         "                      replay: the [ban] settings of the summary's dry run, how\n"
         "                      many addresses they would have banned (implies --summary)\n"
         "  --json              status as one JSON object\n"
         "  --for DURATION      ban: how long (default bantime; 600, 10m, 1h, 1d, 1w)\n"
         "exit status: 0 done, 1 the module could not be loaded or started or the\n"
         "             output failed, 2 bad usage or an unreadable input,\n"
         "             3 replay recognised no sshd login in its input\n";
}

// Splits at the first "=", so a later one belongs to the value. " logon = 1 " gives the key
// "logon" and the value "1". `entry` is written only after every check has passed.
bool ParseSwitch(const std::string& strText, HostSwitch& entry, std::string& strError) {
  size_t nEquals = strText.find('=');
  if (nEquals == std::string::npos) {
    strError = "not a KEY=VALUE switch: " + strText;
    return false;
  }
  std::string strKey = vek::CStringUtil::stringTrimmed(strText.substr(0, nEquals));
  std::string strValue = vek::CStringUtil::stringTrimmed(strText.substr(nEquals + 1));
  if (!IsKnownSwitch(strKey)) {
    strError = "unknown switch \"" + strKey + "\" (known: " + KnownSwitches() + ")";
    return false;
  }
  // The conversion serves only as a check; the pair keeps the text, and SwitchValue converts it
  // again when a number is wanted.
  bool bOk = false;
  vek::CStringUtil::StringToInt(strValue, &bOk, 10);
  if (!bOk) {
    strError = "switch " + strKey + " needs a decimal integer, not \"" + strValue + "\"";
    return false;
  }
  entry.first = strKey;
  entry.second = strValue;
  return true;
}

// Called by ParseHostOptions to check the file and by BuildSwitches to use it, so each of them
// sees the file as it is at that moment.
bool ReadSwitchesFile(const std::string& strPath, std::vector<HostSwitch>& vecSwitches,
                      std::string& strError) {
  // Plain paths: the switches file is the operator's, never under --root.
  std::string strContent;
  std::string strWhy;
  bool bMissing = false;
  if (!vek::CFileUtil::ReadOperatorFile(strPath, kMaxSwitchesFileSize, strContent, bMissing,
                                        strWhy)) {
    strError = "cannot read switches file " + strPath + ": " + strWhy;
    return false;
  }
  // Entries gather in a list of their own, so a bad line halfway through leaves the caller's
  // `vecSwitches` without half a file in it.
  std::vector<HostSwitch> vecRead;
  int nLine = 0;
  for (const std::string& strLine : vek::CStringUtil::stringSplit(strContent, "\n", true)) {
    // Counted before blank and comment lines are skipped, so the number in "FILE:LINE: reason" is
    // the one an editor shows.
    ++nLine;
    std::string strTrimmed = vek::CStringUtil::stringTrimmed(strLine);
    // "#" starts a comment only as the first character that is not blank; later in a line it is
    // part of the switch text.
    if (strTrimmed.empty() || strTrimmed[0] == '#') continue;
    HostSwitch entry;
    std::string strReason;
    if (!ParseSwitch(strTrimmed, entry, strReason)) {
      strError = strPath + ":" + std::to_string(nLine) + ": " + strReason;
      return false;
    }
    vecRead.push_back(entry);
  }
  vecSwitches.insert(vecSwitches.end(), vecRead.begin(), vecRead.end());
  return true;
}

// Duplicates are left in the list on purpose. With logon=0 in the file and --set logon=1, it holds
// logon=1, crack_campaign_check=1, logon=0, logon=1, and the last entry makes the value 1. The
// file is read anew on each call, so a changed file takes effect when the list is built again.
bool BuildSwitches(const stHostOptions& options, std::vector<HostSwitch>& vecSwitches,
                   std::string& strError) {
  vecSwitches.clear();
  vecSwitches.emplace_back(crack::kSwitchLogon, "1");
  vecSwitches.emplace_back(crack::kSwitchCampaignCheck, "1");
  if (options.strCommand == "replay") vecSwitches.emplace_back(crack::kSwitchCheckTime, "0");
  if (!options.strSwitchesFile.empty() &&
      !ReadSwitchesFile(options.strSwitchesFile, vecSwitches, strError)) {
    // The defaults are already in the list at this point; clearing it keeps a caller from
    // delivering them alone after a failure.
    vecSwitches.clear();
    return false;
  }
  // Appended last so that --set overrides both the defaults and the file.
  vecSwitches.insert(vecSwitches.end(), options.vecSwitches.begin(), options.vecSwitches.end());
  return true;
}

// A directory given with --state-dir is returned as it stands, without the root in front; only the
// default goes under the root.
std::string StateDirOf(const stHostOptions& options) {
  if (options.strCommand != "run" && !IsBanCommand(options.strCommand)) return "";
  if (!options.strStateDir.empty()) return options.strStateDir;
  // Trailing slashes are removed because kDefaultStateDir begins with one: "/" becomes "" and
  // gives "/var/lib/crackhost", and "/mnt/a//" gives "/mnt/a/var/lib/crackhost".
  std::string strRoot = options.strRoot;
  while (!strRoot.empty() && strRoot.back() == '/') strRoot.pop_back();
  return strRoot + kDefaultStateDir;
}

// The value comes back as the switch gives it; no range is applied here.
long ReportPeriodSeconds(const std::vector<HostSwitch>& vecSwitches) {
  return SwitchValue(vecSwitches, crack::kSwitchReportPeriod, crack::kDefaultReportPeriodSeconds);
}

// Runs through the whole list instead of stopping at the first match, because the last entry of a
// key wins. The conversion result is not checked, which relies on the entries having passed
// ParseSwitch or being the literals of BuildSwitches.
long SwitchValue(const std::vector<HostSwitch>& vecSwitches, const std::string& strKey,
                 long nDefault) {
  long nValue = nDefault;
  for (const HostSwitch& entry : vecSwitches) {
    if (entry.first == strKey) nValue = vek::CStringUtil::StringToInt(entry.second, nullptr, 10);
  }
  return nValue;
}

// Two scans come before any parsing, so help and version work beside arguments that would
// otherwise be errors, even without a command. Help has its own complete scan, so "run --version
// --help" shows help whatever the order.
bool ParseHostOptions(int argc, char** argv, stHostOptions& options, std::string& strError) {
  for (int i = 1; i < argc; ++i) {
    std::string strArg = argv[i];
    // Behind "--" everything is a file name, so "replay -- --help" reads a log called "--help".
    if (strArg == "--") break;
    if (strArg == "--help" || strArg == "-h") {
      // Starts from fresh defaults, so nothing the caller had in `options` remains beside the
      // flag.
      options = stHostOptions();
      options.bHelp = true;
      return true;
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string strArg = argv[i];
    if (strArg == "--") break;
    if (strArg == "--version") {
      options = stHostOptions();
      options.bVersion = true;
      return true;
    }
  }
  if (argc < 2) {
    strError = "missing command (run or replay)";
    return false;
  }
  options.strCommand = argv[1];
  // The ban commands end here; the loop and the checks after it concern run and replay.
  if (IsBanCommand(options.strCommand)) return ParseBanCommand(argc, argv, options, strError);
  if (options.strCommand != "run" && options.strCommand != "replay") {
    strError = "unknown command \"" + options.strCommand +
               "\" (want run, replay, status, ban, unban or flush)";
    return false;
  }
  bool bReplay = options.strCommand == "replay";
  bool bOnlyFiles = false;
  // Options limited to one command carry `bReplay` in their condition. Given to the other command
  // they match no branch and reach the last one, so "replay --ban" reports an unknown option for
  // replay. Most options may be repeated, and the last value stays; --set, --sshd-tag and log
  // files accumulate.
  for (int i = 2; i < argc; ++i) {
    std::string strArg = argv[i];
    std::string strValue;
    // Tested before any option name, since after "--" even words that look like options are files.
    // For run the "--" itself is accepted, but anything behind it is refused.
    if (bOnlyFiles) {
      if (!bReplay) {
        strError = "run takes no file arguments: " + strArg;
        return false;
      }
      options.vecLogFiles.push_back(strArg);
    } else if (strArg == "--") {
      bOnlyFiles = true;
    } else if (strArg == "--root") {
      if (!TakeValue(argc, argv, i, options.strRoot, strError)) return false;
    } else if (strArg == "--app-dir") {
      if (!TakeValue(argc, argv, i, options.strAppDir, strError)) return false;
    } else if (strArg == "--state-dir" && !bReplay) {
      if (!TakeValue(argc, argv, i, options.strStateDir, strError)) return false;
      if (options.strStateDir.empty()) {
        strError = "--state-dir needs a directory";
        return false;
      }
    } else if (strArg == "--module") {
      if (!TakeValue(argc, argv, i, options.strModule, strError)) return false;
    } else if (strArg == "--set") {
      if (!TakeValue(argc, argv, i, strValue, strError)) return false;
      HostSwitch entry;
      std::string strReason;
      if (!ParseSwitch(strValue, entry, strReason)) {
        strError = "bad --set: " + strReason;
        return false;
      }
      // Order is kept, because with "--set logon=0 --set logon=1" the later one must win.
      options.vecSwitches.push_back(entry);
    } else if (strArg == "--switches" && !bReplay) {
      if (!TakeValue(argc, argv, i, options.strSwitchesFile, strError)) return false;
    } else if (strArg == "--output") {
      if (!TakeValue(argc, argv, i, options.strOutput, strError)) return false;
    } else if (strArg == "--log") {
      if (!TakeValue(argc, argv, i, options.strLog, strError)) return false;
    } else if (strArg == "--log-level") {
      if (!TakeValue(argc, argv, i, strValue, strError)) return false;
      char* pEnd = nullptr;
      // No errno test is needed: on overflow strtol returns the largest or smallest long, which
      // the range 0 to 9 refuses.
      long nLevel = strtol(strValue.c_str(), &pEnd, 10);
      if (strValue.empty() || *pEnd != '\0' || nLevel < 0 || nLevel > 9) {
        strError = "bad --log-level (want 0 to 9): " + strValue;
        return false;
      }
      options.nLogLevel = static_cast<int>(nLevel);
    } else if (strArg == "--sshd-config" && bReplay) {
      if (!TakeValue(argc, argv, i, options.strSshdConfig, strError)) return false;
    } else if (strArg == "--journal" && bReplay) {
      // A second journal is refused instead of replacing the first, so that no input named on the
      // command line is dropped unnoticed.
      if (!options.strJournal.empty()) {
        strError = "--journal is given once";
        return false;
      }
      if (!TakeValue(argc, argv, i, options.strJournal, strError)) return false;
    } else if (strArg == "--journal-remote") {
      options.bJournalRemote = true;
    } else if (strArg == "--sshd-tag") {
      if (!TakeValue(argc, argv, i, strValue, strError)) return false;
      if (!IsSshdTag(strValue)) {
        strError = "bad --sshd-tag \"" + strValue + "\": a program tag is 1 to " +
                   std::to_string(kMaxSshdTagLength) +
                   " bytes without blanks, control characters, \",\", \"[\", \"]\" or \":\"";
        return false;
      }
      options.vecSshdTags.push_back(strValue);
    } else if (strArg == "--metrics" && !bReplay) {
      if (!TakeValue(argc, argv, i, options.strMetrics, strError)) return false;
      std::string strHost;
      std::string strPort;
      // Called only to check the text; the two parts are discarded and `strMetrics` keeps the
      // original string.
      if (!CMetricsServer::ParseListenAddress(options.strMetrics, strHost, strPort, strError)) {
        strError = "bad --metrics: " + strError;
        return false;
      }
    } else if (strArg == "--summary" && bReplay) {
      options.bSummary = true;
    } else if (strArg == "--on-warning" && !bReplay) {
      if (!TakeValue(argc, argv, i, strValue, strError)) return false;
      // `strHook` receives the path that was found, not the name that was typed: "hook" may become
      // "/usr/local/bin/hook".
      if (!FindHookProgram(strValue, options.strHook, strError)) return false;
    } else if (strArg == "--on-warning-types" && !bReplay) {
      if (!TakeValue(argc, argv, i, strValue, strError)) return false;
      if (!ParseHookTypes(strValue, options.vecHookTypes, strError)) return false;
    } else if (strArg == "--on-warning-jobs" && !bReplay) {
      if (!TakeCount(argc, argv, i, 1, 64, options.nHookJobs, strError)) return false;
    } else if (strArg == "--on-warning-timeout" && !bReplay) {
      if (!TakeCount(argc, argv, i, 1, 3600, options.nHookTimeoutSeconds, strError)) return false;
    } else if (strArg == "--ban" && !bReplay) {
      options.bBan = true;
    } else if (strArg == "--config") {
      if (!TakeValue(argc, argv, i, options.strConfig, strError)) return false;
      // In a replay an empty `strConfig` means that no ban settings were asked for, so an empty
      // path would look the same as leaving the option out.
      if (bReplay && options.strConfig.empty()) {
        strError = "--config needs a file";
        return false;
      }
      // In a replay the settings are for the summary's dry run of bans.
      if (bReplay) options.bSummary = true;
    } else if (strArg == "--print-missed" && bReplay) {
      options.bPrintMissed = true;
      // Missed lines are printed as part of the summary, so asking for them turns it on.
      options.bSummary = true;
    } else if (bReplay && (strArg == "-" || strArg.compare(0, 1, "-") != 0)) {
      // A lone "-" is standard input and must be accepted here, before the last branch treats its
      // leading dash as an unknown option.
      options.vecLogFiles.push_back(strArg);
    } else if (strArg.compare(0, 1, "-") != 0) {
      strError = "run takes no file arguments: " + strArg;
      return false;
    } else {
      strError = "unknown option for " + options.strCommand + ": " + strArg;
      return false;
    }
  }
  // Rules that involve more than one option wait until the loop is done, because the options may
  // come in any order.
  if (bReplay && !options.strJournal.empty() && !options.vecLogFiles.empty()) {
    strError = "replay reads either LOGFILEs or --journal, not both";
    return false;
  }
  if (bReplay && options.bJournalRemote && options.strJournal.empty()) {
    strError = "replay --journal-remote needs --journal DIR (a folder of collected journals)";
    return false;
  }
  if (bReplay && options.vecLogFiles.empty() && options.strJournal.empty()) {
    strError = "replay needs at least one LOGFILE (\"-\" for standard input) or --journal PATH";
    return false;
  }
  // `strHook` is filled only by a successful search, so this also holds when the types were given
  // before the program.
  if (options.strHook.empty() && !options.vecHookTypes.empty()) {
    strError = "--on-warning-types needs --on-warning PROGRAM";
    return false;
  }
  if (!bReplay) {
    struct stat st;
    // Checked for run only, since replay ignores --root. A path that cannot be examined gets the
    // same message as one that is not a directory.
    if (stat(options.strRoot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      strError = "--root " + options.strRoot + " is not a directory";
      return false;
    }
  }
  // A trial read whose entries are thrown away: it reports a bad file as bad usage before anything
  // starts, and BuildSwitches reads the file again for the values. Only run can set the path, so a
  // replay skips this.
  if (!options.strSwitchesFile.empty()) {
    std::vector<HostSwitch> vecFromFile;
    if (!ReadSwitchesFile(options.strSwitchesFile, vecFromFile, strError)) return false;
  }
  return true;
}
