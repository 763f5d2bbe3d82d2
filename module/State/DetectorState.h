#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "EventCheck/LoginConnectionTracker.h"
#include "EventCheck/LoginEvent.h"
#include "LoginInfo.h"
#include "LoginKey.h"

// What the detector keeps across a restart, taken at one moment between two
// parse ticks, so that the positions and the counts belong together: where
// each source stands, what the attempt pipeline has counted, and what the
// reporting singleton has merged and not reported yet. A plain copyable
// value; CStateWriter writes it, CStateReader reads it back, CStateKeeper
// gathers and hands out its parts.
struct stDetectorState {
  // One followed login log, as its monitor record holds it.
  struct stFile {
    std::string strPath;     // as discovery added it
    bool bIdentity = false;  // nDevice and nInode are known
    unsigned long nDevice = 0;
    unsigned long nInode = 0;
    long nOffset = 0;            // where the next unread line begins
    std::string strTail;         // the bytes before nOffset, at most 64
    std::string strRotatedPath;  // where the file was found after a rotation, or empty

    bool operator==(const stFile& other) const {
      return strPath == other.strPath && bIdentity == other.bIdentity && nDevice == other.nDevice &&
             nInode == other.nInode && nOffset == other.nOffset && strTail == other.strTail &&
             strRotatedPath == other.strRotatedPath;
    }
  };

  std::vector<stFile> vecFiles;  // in path order
  // The journal's position: the cursor of the entry reading goes on after;
  // empty when the journal is not followed.
  std::string strJournalCursor;
  // The per-address records, failed logins and invalid users.
  std::vector<std::pair<std::string, CLoginEvent>> vecFailed;
  std::vector<std::pair<std::string, CLoginEvent>> vecInvalid;
  // The sshd connections open before authentication, the most recently
  // active first.
  std::vector<CLoginConnectionTracker::stSavedConnection> vecConnections;
  // The reporting singleton's merged entries: "SSHLOGIN" events and failed
  // attempts.
  std::vector<std::pair<CLoginKey, stLoginInfo>> vecLogins;
  std::vector<std::pair<CLoginKey, stLoginInfo>> vecRawLogins;
  // The campaign checks' SSHSLOWCRACK records: an address's key and its
  // days (see CSlowCrackCheck::Export).
  std::vector<std::pair<uint64_t, uint64_t>> vecSlowRecords;
};
