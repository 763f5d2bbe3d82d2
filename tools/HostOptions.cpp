#include "HostOptions.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "vek/StringUtil.h"

namespace {

const long kDefaultReportPeriod = 60;

// The switches that the module reads; any other key is a typing error.
const char* const kKnownSwitches[] = {"logon", "stop_monitor", "login_report_period",
                                      "login_check_time", "rdp_filter"};

bool TakeValue(int argc, char** argv, int& nIndex, std::string& strValue, std::string& strError) {
  std::string strOption = argv[nIndex];
  if (nIndex + 1 >= argc) {
    strError = "option " + strOption + " needs a value";
    return false;
  }
  strValue = argv[++nIndex];
  return true;
}

bool IsKnownSwitch(const std::string& strKey) {
  for (const char* pszKnown : kKnownSwitches) {
    if (strKey == pszKnown) return true;
  }
  return false;
}

}  // namespace

std::string HostUsage() {
  return "usage: crackhost run    [options]\n"
         "       crackhost replay [options] LOGFILE...   (\"-\" reads standard input)\n"
         "       crackhost replay [options] --journal PATH   (a journal file or directory)\n"
         "options:\n"
         "  --root DIR          filesystem root (run only; default /)\n"
         "  --app-dir DIR       application directory holding conf/crack_config\n"
         "  --module PATH       the module library\n"
         "  --set KEY=VALUE     a runtime switch, repeatable (default logon=1; replay\n"
         "                      also login_check_time=0); keys: logon, stop_monitor,\n"
         "                      login_report_period, login_check_time, rdp_filter\n"
         "  --switches FILE     KEY=VALUE lines, re-read on SIGHUP (run only)\n"
         "  --output FILE       messages and notices (default standard output)\n"
         "  --log FILE          host log lines (default standard error)\n"
         "  --log-level N       most detailed log level written, 0 to 9 (default 4)\n"
         "  --sshd-config FILE  the sshd configuration the module sees (replay only)\n"
         "exit status: 0 done, 1 the module could not be loaded or started,\n"
         "             2 bad usage or an unreadable input\n";
}

bool ParseSwitch(const std::string& strText, HostSwitch& entry, std::string& strError) {
  size_t nEquals = strText.find('=');
  if (nEquals == std::string::npos) {
    strError = "not a KEY=VALUE switch: " + strText;
    return false;
  }
  std::string strKey = vek::CStringUtil::stringTrimmed(strText.substr(0, nEquals));
  std::string strValue = vek::CStringUtil::stringTrimmed(strText.substr(nEquals + 1));
  if (!IsKnownSwitch(strKey)) {
    strError = "unknown switch \"" + strKey +
               "\" (known: logon, stop_monitor, login_report_period, login_check_time, "
               "rdp_filter)";
    return false;
  }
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

bool ReadSwitchesFile(const std::string& strPath, std::vector<HostSwitch>& vecSwitches,
                      std::string& strError) {
  // Plain paths: the switches file is the operator's, never under --root.
  std::error_code error;
  if (std::filesystem::is_directory(strPath, error)) {
    strError = "switches file " + strPath + " is a directory";
    return false;
  }
  std::ifstream in(strPath);
  if (!in) {
    strError = "cannot read switches file " + strPath + ": " + strerror(errno);
    return false;
  }
  std::vector<HostSwitch> vecRead;
  std::string strLine;
  int nLine = 0;
  while (std::getline(in, strLine)) {
    ++nLine;
    std::string strTrimmed = vek::CStringUtil::stringTrimmed(strLine);
    if (strTrimmed.empty() || strTrimmed[0] == '#') continue;
    HostSwitch entry;
    std::string strReason;
    if (!ParseSwitch(strTrimmed, entry, strReason)) {
      strError = strPath + ":" + std::to_string(nLine) + ": " + strReason;
      return false;
    }
    vecRead.push_back(entry);
  }
  if (in.bad()) {
    strError = "cannot read switches file " + strPath;
    return false;
  }
  vecSwitches.insert(vecSwitches.end(), vecRead.begin(), vecRead.end());
  return true;
}

bool BuildSwitches(const stHostOptions& options, std::vector<HostSwitch>& vecSwitches,
                   std::string& strError) {
  vecSwitches.clear();
  vecSwitches.emplace_back("logon", "1");
  if (options.strCommand == "replay") vecSwitches.emplace_back("login_check_time", "0");
  if (!options.strSwitchesFile.empty() &&
      !ReadSwitchesFile(options.strSwitchesFile, vecSwitches, strError)) {
    vecSwitches.clear();
    return false;
  }
  vecSwitches.insert(vecSwitches.end(), options.vecSwitches.begin(), options.vecSwitches.end());
  return true;
}

long ReportPeriodSeconds(const std::vector<HostSwitch>& vecSwitches) {
  long nPeriod = kDefaultReportPeriod;
  for (const HostSwitch& entry : vecSwitches) {
    if (entry.first == "login_report_period") {
      nPeriod = vek::CStringUtil::StringToInt(entry.second, nullptr, 10);
    }
  }
  return nPeriod;
}

bool ParseHostOptions(int argc, char** argv, stHostOptions& options, std::string& strError) {
  for (int i = 1; i < argc; ++i) {
    std::string strArg = argv[i];
    if (strArg == "--") break;
    if (strArg == "--help" || strArg == "-h") {
      options = stHostOptions();
      options.bHelp = true;
      return true;
    }
  }
  if (argc < 2) {
    strError = "missing command (run or replay)";
    return false;
  }
  options.strCommand = argv[1];
  if (options.strCommand != "run" && options.strCommand != "replay") {
    strError = "unknown command \"" + options.strCommand + "\" (want run or replay)";
    return false;
  }
  bool bReplay = options.strCommand == "replay";
  bool bOnlyFiles = false;
  for (int i = 2; i < argc; ++i) {
    std::string strArg = argv[i];
    std::string strValue;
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
      long nLevel = strtol(strValue.c_str(), &pEnd, 10);
      if (strValue.empty() || *pEnd != '\0' || nLevel < 0 || nLevel > 9) {
        strError = "bad --log-level (want 0 to 9): " + strValue;
        return false;
      }
      options.nLogLevel = static_cast<int>(nLevel);
    } else if (strArg == "--sshd-config" && bReplay) {
      if (!TakeValue(argc, argv, i, options.strSshdConfig, strError)) return false;
    } else if (strArg == "--journal" && bReplay) {
      if (!options.strJournal.empty()) {
        strError = "--journal is given once";
        return false;
      }
      if (!TakeValue(argc, argv, i, options.strJournal, strError)) return false;
    } else if (bReplay && (strArg == "-" || strArg.compare(0, 1, "-") != 0)) {
      options.vecLogFiles.push_back(strArg);
    } else if (strArg.compare(0, 1, "-") != 0) {
      strError = "run takes no file arguments: " + strArg;
      return false;
    } else {
      strError = "unknown option for " + options.strCommand + ": " + strArg;
      return false;
    }
  }
  if (bReplay && !options.strJournal.empty() && !options.vecLogFiles.empty()) {
    strError = "replay reads either LOGFILEs or --journal, not both";
    return false;
  }
  if (bReplay && options.vecLogFiles.empty() && options.strJournal.empty()) {
    strError = "replay needs at least one LOGFILE (\"-\" for standard input) or --journal PATH";
    return false;
  }
  if (!options.strSwitchesFile.empty()) {
    std::vector<HostSwitch> vecFromFile;
    if (!ReadSwitchesFile(options.strSwitchesFile, vecFromFile, strError)) return false;
  }
  return true;
}
