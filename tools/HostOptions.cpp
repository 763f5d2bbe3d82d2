#include "HostOptions.h"

#include <fstream>

namespace {

bool TakeValue(int argc, char** argv, int& nIndex, std::string& strValue,
               std::string& strError) {
  std::string strOption = argv[nIndex];
  if (nIndex + 1 >= argc) {
    strError = "option " + strOption + " needs a value";
    return false;
  }
  strValue = argv[++nIndex];
  return true;
}

std::string Trimmed(const std::string& strText) {
  size_t nBegin = strText.find_first_not_of(" \t\r\n");
  if (nBegin == std::string::npos) return "";
  size_t nEnd = strText.find_last_not_of(" \t\r\n");
  return strText.substr(nBegin, nEnd - nBegin + 1);
}

}  // namespace

std::string HostUsage() {
  return "usage: crackhost run    [options]\n"
         "       crackhost replay [options] LOGFILE...   (\"-\" reads standard input)\n"
         "options:\n"
         "  --root DIR          filesystem root (run only; default /)\n"
         "  --app-dir DIR       application directory holding conf/crack_config\n"
         "  --module PATH       the module library\n"
         "  --set KEY=VALUE     a runtime switch, repeatable (default logon=1)\n"
         "  --switches FILE     KEY=VALUE lines, re-read on SIGHUP (run only)\n"
         "  --output FILE       messages and notices (default standard output)\n"
         "  --log FILE          host log lines (default standard error)\n"
         "  --log-level N       most detailed log level written (default 4)\n"
         "  --sshd-config FILE  the sshd configuration the module sees (replay only)\n";
}

bool ParseSwitch(const std::string& strText, std::pair<std::string, std::string>& entry) {
  size_t nEquals = strText.find('=');
  if (nEquals == std::string::npos || nEquals == 0) return false;
  entry.first = Trimmed(strText.substr(0, nEquals));
  entry.second = Trimmed(strText.substr(nEquals + 1));
  return !entry.first.empty();
}

bool ReadSwitchesFile(const std::string& strPath,
                      std::vector<std::pair<std::string, std::string>>& vecSwitches,
                      std::string& strError) {
  std::ifstream in(strPath);
  if (!in) {
    strError = "cannot read switches file " + strPath;
    return false;
  }
  std::string strLine;
  int nLine = 0;
  while (std::getline(in, strLine)) {
    ++nLine;
    std::string strTrimmed = Trimmed(strLine);
    if (strTrimmed.empty() || strTrimmed[0] == '#') continue;
    std::pair<std::string, std::string> entry;
    if (!ParseSwitch(strTrimmed, entry)) {
      strError = strPath + ":" + std::to_string(nLine) + ": not a KEY=VALUE line";
      return false;
    }
    vecSwitches.push_back(entry);
  }
  return true;
}

bool ParseHostOptions(int argc, char** argv, stHostOptions& options, std::string& strError) {
  if (argc < 2) {
    strError = "missing command (run or replay)";
    return false;
  }
  options.strCommand = argv[1];
  if (options.strCommand != "run" && options.strCommand != "replay") {
    strError = "unknown command: " + options.strCommand;
    return false;
  }
  bool bReplay = options.strCommand == "replay";
  for (int i = 2; i < argc; ++i) {
    std::string strArg = argv[i];
    std::string strValue;
    if (strArg == "--root") {
      if (!TakeValue(argc, argv, i, options.strRoot, strError)) return false;
    } else if (strArg == "--app-dir") {
      if (!TakeValue(argc, argv, i, options.strAppDir, strError)) return false;
    } else if (strArg == "--module") {
      if (!TakeValue(argc, argv, i, options.strModule, strError)) return false;
    } else if (strArg == "--set") {
      if (!TakeValue(argc, argv, i, strValue, strError)) return false;
      std::pair<std::string, std::string> entry;
      if (!ParseSwitch(strValue, entry)) {
        strError = "bad --set value (want KEY=VALUE): " + strValue;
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
        strError = "bad --log-level value: " + strValue;
        return false;
      }
      options.nLogLevel = static_cast<int>(nLevel);
    } else if (strArg == "--sshd-config" && bReplay) {
      if (!TakeValue(argc, argv, i, options.strSshdConfig, strError)) return false;
    } else if (bReplay && (strArg == "-" || strArg.compare(0, 1, "-") != 0)) {
      options.vecLogFiles.push_back(strArg);
    } else {
      strError = "unknown option for " + options.strCommand + ": " + strArg;
      return false;
    }
  }
  if (bReplay && options.vecLogFiles.empty()) {
    strError = "replay needs at least one LOGFILE";
    return false;
  }
  if (!bReplay && !options.strSwitchesFile.empty()) {
    std::string strFileError;
    std::vector<std::pair<std::string, std::string>> vecFromFile;
    if (!ReadSwitchesFile(options.strSwitchesFile, vecFromFile, strFileError)) {
      strError = strFileError;
      return false;
    }
  }
  return true;
}
