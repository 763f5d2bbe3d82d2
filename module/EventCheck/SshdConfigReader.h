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
// number outside 1 to kMaxAuthTriesLimit leaves the default.
class CSshdConfigReader {
 public:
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
