#pragma once

#include <string>
#include <vector>

// The login logs that the module looks for, found by the module's own
// discovery (DiscoverLoginLogs) through the filesystem root: in its order,
// without repeats, the paths as the module sees them.
std::vector<std::string> CandidateLoginLogs();

// Checks whether this process can read the login logs. True, with
// `strProblem` set to one line for the operator, when none of the candidate
// logs exists or one that exists cannot be read by this user; false, with
// `strProblem` empty, when every existing one can be read.
bool FindLoginLogProblem(std::string& strProblem);

// Says which way the module takes sshd's messages here, and why, decided
// as it decides (CLoginSourceChoice): the login log files when a process of
// this mount namespace writes one, else the systemd journal when this user
// can read it, else the login log files that can be read. True, with
// `strText` set to one line for the operator, when it is the journal; false,
// with the line, when it is the files or nothing can be read.
bool FindFollowedSource(std::string& strText);

// What sshd's log level hides, as the module reads it from
// /etc/ssh/sshd_config under the filesystem root (see
// CSshdConfigReader::LogLevelNote): true with `strNote` set to one line when
// the configuration can be read and its level hides attempts; false, with
// `strNote` empty, otherwise.
bool FindSshdLogLevelNote(std::string& strNote);
