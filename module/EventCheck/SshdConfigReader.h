#pragma once

#include <string>

// Reads the ports sshd listens on from its configuration file. Member-free:
// every call reads the file afresh, through the host's filesystem root.
//
// A port line is a line that, trimmed, does not begin with "#" and holds
// "Port " (the keyword as written, one blank) with no "#" before it; in it,
// every field "Port" followed by another field names that field as a port.
// At most kMaxPorts + 1 ports are taken: the count is checked before each
// line and a line is always finished.
//
// The limit of authentication attempts per connection is read as sshd reads
// it: the first line, before any "Match" line, whose first word is
// "MaxAuthTries" in any case, followed by blanks or "=" and the number. A
// number outside 1 to kMaxAuthTriesLimit leaves the default. The log level
// ("LogLevel") is read the same way; a word sshd does not know leaves the
// default, INFO.
class CSshdConfigReader {
 public:
  // What the file says, with sshd's defaults for what it does not.
  struct stSshdConfig {
    std::string strPort = "22";      // the first port
    std::string strPortList = "22";  // every port, comma-separated in file order
    int nMaxAuthTries = kDefaultMaxAuthTries;
    std::string strLogLevel = "INFO";  // upper case: QUIET, FATAL, ERROR, INFO, VERBOSE, DEBUG1...
    bool bRead = false;                // the file was read
  };
  // Reads the file into `config`; true when a port was found. A file that is
  // missing, empty, unreadable or larger than kMaxFileSize bytes names none:
  // `config` keeps the defaults, with `strProblem` set to one line saying so
  // when it exists but is not read, empty otherwise.
  static bool Read(const std::string& strPath, stSshdConfig& config, std::string& strProblem);

  // What an operator must know of sshd's log level, one line, or empty: at
  // INFO a key tried and refused before the connection's last attempt is
  // not logged, so a key spray under MaxAuthTries is counted once per
  // connection; below INFO no failed login is logged at all.
  static std::string LogLevelNote(const std::string& strLogLevel);

  // Sets `strPort` to the first port and `strPortList` to all ports,
  // comma-separated in file order, both "22" when none is named; true when
  // a port was found. A file that is missing, empty, unreadable or larger
  // than kMaxFileSize bytes names none: with `strProblem` set to one line
  // saying so when it exists but is not read, empty otherwise.
  static bool ReadPorts(const std::string& strPath, std::string& strPort, std::string& strPortList,
                        std::string& strProblem);
  // The same, and sets `nMaxAuthTries` to sshd's limit of authentication
  // attempts per connection, kDefaultMaxAuthTries when the file sets none
  // or is not read.
  static bool ReadPorts(const std::string& strPath, std::string& strPort, std::string& strPortList,
                        int& nMaxAuthTries, std::string& strProblem);

  static constexpr long kMaxFileSize = 1048576;  // 1 MiB
  static constexpr int kMaxPorts = 10;
  static constexpr int kDefaultMaxAuthTries = 6;
  static constexpr int kMaxAuthTriesLimit = 1000;
};
