#pragma once

#include <string>
#include <vector>

// Where a login log is looked for, as free functions that read through the
// host's filesystem root: the steps of CSysLoginLog's discovery run, and the
// whole run for crackhost's advice, which must name the very files the
// module monitors. Each call reads afresh; no state.

// The syslog daemons' configurations, in the order they are read.
inline constexpr const char* kSyslogConfPaths[] = {"/etc/syslog.conf", "/etc/rsyslog.conf"};
// The directory of the default login logs.
inline constexpr char kDefaultLogDir[] = "/var/log";

// True, with `strFile` set, when the first authpriv rule of the
// configuration at `strConfPath` (includes followed, see CSyslogConfReader)
// writes to a file; false, `strFile` unchanged, otherwise. What the reader
// could not follow is appended to `vecProblems`.
bool FindConfiguredLogFile(const std::string& strConfPath, std::string& strFile,
                           std::vector<std::string>& vecProblems);

// True, with `strDir` set to its directory, when that file exists; false,
// `strDir` unchanged, otherwise. Problems as above.
bool FindConfiguredLogDir(const std::string& strConfPath, std::string& strDir,
                          std::vector<std::string>& vecProblems);

// The login logs looked for in a directory: "secure" and "auth.log" in it.
std::vector<std::string> LoginLogsInDir(const std::string& strDir);

// The default login logs, "/var/log/secure" and "/var/log/auth.log"; none
// when kDefaultLogDir does not exist.
std::vector<std::string> DefaultLoginLogs();

// Every login log one discovery run monitors, in its order and without
// repeats: the configured file of each of kSyslogConfPaths, the logs in the
// directory of the first configured file that exists, then the default
// logs. Problems as above, each once.
std::vector<std::string> DiscoverLoginLogs(std::vector<std::string>& vecProblems);
