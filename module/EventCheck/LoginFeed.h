#pragma once

#include <string>
#include <vector>

#include "vek/ProcessUtil.h"

// What feeds the login log files, and which way sshd's messages are read
// because of it, as free functions that look through the host's services:
// the decision of CLoginSourceChoice, and crackhost's line that says which
// way it reads and why. Each call looks afresh; no state.
//
// The files are followed when a process of this mount namespace writes one
// of them (any syslog daemon); else the systemd journal when it can be read;
// else the files that can be read, so that a writer that opens the file for
// each line still has its lines read. Nothing can be read when none of
// these can.

// What the monitored login log files are like at one look.
struct stLoginFilesFeed {
  std::vector<std::string> vecExisting;  // regular files at the paths
  std::vector<std::string> vecReadable;  // those this user can open
  bool bWritten = false;                 // a process of this mount namespace writes one
  vek::stFileWriter writer;              // which, and what, when bWritten
  int nUnseen = 0;                       // processes whose descriptors this user may not look at
};

// Looks at the files of `vecPaths`: which exist and can be read and, when
// one exists, whether a process writes one (see
// vek::CProcessUtil::FindFileWriter, which reads every process's
// descriptors: not for every tick).
stLoginFilesFeed ExamineLoginFiles(const std::vector<std::string>& vecPaths);

enum LoginReadWay {
  kReadWrittenFiles,  // a process writes a login log
  kReadJournal,       // none does, and the journal can be read
  kReadOtherFiles,    // none does, the journal cannot be read, a login log can
  kReadNothing,       // neither a login log nor the journal can be read
};

// The way for `feed`, with the journal readable or not.
LoginReadWay DecideLoginReadWay(const stLoginFilesFeed& feed, bool bJournalReadable);

// One line for the operator and the log: which way, and why ("following the
// login log file /var/log/auth.log: /usr/sbin/rsyslogd (pid 310) writes
// /var/log/auth.log"). `bRoot`: the reader runs as root, whom no advice to
// become root is given.
std::string DescribeLoginReadWay(LoginReadWay eWay, const stLoginFilesFeed& feed, bool bRoot);
