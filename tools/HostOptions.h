#pragma once

#include <string>
#include <utility>
#include <vector>

// The command line of crackhost.
struct stHostOptions {
  std::string strCommand;                 // "run" or "replay"
  std::string strRoot = "/";              // --root
  std::string strAppDir;                  // --app-dir; empty: the installation's
  std::string strModule;                  // --module; empty: the installed or built one
  std::vector<std::pair<std::string, std::string>> vecSwitches;  // --set, in order
  std::string strSwitchesFile;            // --switches (run only)
  std::string strOutput;                  // --output; empty: standard output
  std::string strLog;                     // --log; empty: standard error
  int nLogLevel = 4;                      // --log-level
  std::string strSshdConfig;              // --sshd-config (replay only)
  std::vector<std::string> vecLogFiles;   // replay's LOGFILE arguments
};

// Parses argv. True with `options` filled; false with `strError` set to a
// one-line reason (for exit status 2).
bool ParseHostOptions(int argc, char** argv, stHostOptions& options, std::string& strError);

// Reads KEY=VALUE lines (blank lines and lines starting with "#" ignored).
// True with `vecSwitches` filled; false with `strError` set.
bool ReadSwitchesFile(const std::string& strPath,
                      std::vector<std::pair<std::string, std::string>>& vecSwitches,
                      std::string& strError);

// Splits "KEY=VALUE"; false when there is no "=" or the key is empty.
bool ParseSwitch(const std::string& strText, std::pair<std::string, std::string>& entry);

// The usage text.
std::string HostUsage();
