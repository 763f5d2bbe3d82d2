#include "vek/JournalReader.h"

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vek/FileSystemRoot.h"
#include "vek/FileUtil.h"
#include "vek/LogMessage.h"
#include "vek/StringUtil.h"

namespace vek {

namespace {

const char* const kIdentifiers[] = {"sshd", "sshd-session", "sshd-auth"};
// Where systemd-journal-remote keeps what it receives.
const char kCollectedDir[] = "/var/log/journal/remote";
const size_t kMaxPidLength = 10;
// Without the library's file watch, new files are found by opening the
// journal again after this many reads.
const int kUnwatchedReopenReads = 10;
// Entries already handed out that one read may pass over after the entry
// under the cursor went away, beyond the batch itself.
const size_t kMaxSkipsPerRead = 10000;

bool IsKnownIdentifier(const std::string& strName) {
  for (const char* pszKnown : kIdentifiers) {
    if (strName == pszKnown) return true;
  }
  return false;
}

std::atomic<bool> s_bCollectorMode{false};

// Decimal digits that fit a pid or a uid.
bool IsPid(const std::string& strText) {
  if (strText.empty() || strText.size() > kMaxPidLength) return false;
  for (char c : strText) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsMachineId(const std::string& strText) {
  if (strText.size() != 32) return false;
  for (char c : strText) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool GetStamps(sd_journal* pJournal, uint64_t& nRealtime, uint64_t& nMonotonic,
               std::string& strBoot) {
  sd_id128_t boot;
  if (sd_journal_get_realtime_usec(pJournal, &nRealtime) < 0 ||
      sd_journal_get_monotonic_usec(pJournal, &nMonotonic, &boot) < 0) {
    return false;
  }
  char szBoot[SD_ID128_STRING_MAX];
  strBoot = sd_id128_to_string(boot, szBoot);
  return true;
}

bool GetCursor(sd_journal* pJournal, std::string& strCursor) {
  char* pszCursor = nullptr;
  if (sd_journal_get_cursor(pJournal, &pszCursor) < 0 || pszCursor == nullptr) return false;
  strCursor = pszCursor;
  free(pszCursor);
  return true;
}

std::string ErrorText(int nError) { return strerror(nError < 0 ? -nError : nError); }

bool HexNumber(const std::string& strText, uint64_t& nValue) {
  if (strText.empty() || strText.size() > 16) return false;
  for (char c : strText) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  nValue = strtoull(strText.c_str(), nullptr, 16);
  return true;
}

// The time stamps a cursor of sd-journal carries ("...;b=BOOT;m=MONO;t=REAL;
// ..." in hexadecimal), for telling what was read when its entry is gone.
// False when one of them is missing or malformed.
bool CursorStamps(const std::string& strCursor, uint64_t& nRealtime, uint64_t& nMonotonic,
                  std::string& strBoot) {
  bool bRealtime = false;
  bool bMonotonic = false;
  strBoot.clear();
  for (const std::string& strPart : CStringUtil::stringSplit(strCursor, ";", true)) {
    if (strPart.compare(0, 2, "t=") == 0) {
      bRealtime = HexNumber(strPart.substr(2), nRealtime);
    } else if (strPart.compare(0, 2, "m=") == 0) {
      bMonotonic = HexNumber(strPart.substr(2), nMonotonic);
    } else if (strPart.compare(0, 2, "b=") == 0 && IsMachineId(strPart.substr(2))) {
      strBoot = strPart.substr(2);
    }
  }
  return bRealtime && bMonotonic && !strBoot.empty();
}

#define LOG_LINE(level, ...) \
  CLogMessage::GetInstance()->log(level, "vek/JournalReader", __LINE__, __VA_ARGS__)

}  // namespace

CJournalReader::CJournalReader() {}

CJournalReader::~CJournalReader() { CloseHandle(); }

void CJournalReader::SetCollectorMode(bool bCollector) { s_bCollectorMode.store(bCollector); }

bool CJournalReader::CollectorMode() { return s_bCollectorMode.load(); }

bool CJournalReader::OpenSystem(bool bFromEnd, std::string& strError) {
  Kind eKind = CollectorMode() ? kCollector : kSystem;
  std::string strPath = eKind == kCollector ? CFileSystemRoot::Resolve(kCollectedDir) : "";
  return OpenAt(eKind, strPath, bFromEnd ? kAtEnd : kAtOldest, "", strError);
}

bool CJournalReader::OpenSystemAt(const std::string& strCursor, std::string& strError) {
  Kind eKind = CollectorMode() ? kCollector : kSystem;
  std::string strPath = eKind == kCollector ? CFileSystemRoot::Resolve(kCollectedDir) : "";
  return OpenAt(eKind, strPath, strCursor.empty() ? kAtOldest : kAfterCursor, strCursor, strError);
}

bool CJournalReader::GetPosition(std::string& strCursor) const {
  strCursor.clear();
  if (m_eKind == kNone) return false;
  strCursor = m_strCursor;
  return true;
}

bool CJournalReader::OpenPath(const std::string& strPath, bool bFromEnd, std::string& strError) {
  struct stat st;
  if (stat(strPath.c_str(), &st) != 0) {
    strError = "cannot read " + strPath + ": " + ErrorText(errno);
    return false;
  }
  return OpenAt(S_ISDIR(st.st_mode) ? kDirectory : kFile, strPath, bFromEnd ? kAtEnd : kAtOldest,
                "", strError);
}

bool CJournalReader::OpenAt(Kind eKind, const std::string& strPath, Start eStart,
                            const std::string& strCursor, std::string& strError) {
  Close();
  m_eKind = eKind;
  m_strPath = strPath;
  if (eKind == kSystem) {
    std::string strMachineId;
    if (CFileUtil::ReadFullFile("/etc/machine-id", strMachineId, 4096)) {
      strMachineId = CStringUtil::stringTrimmed(strMachineId);
      if (IsMachineId(strMachineId)) m_strMachineId = strMachineId;
    }
  }
  int nError = 0;
  sd_journal* pJournal = OpenHandle(nError);
  if (pJournal == nullptr) {
    std::string strWhat = eKind == kCollector ? std::string(" ") + kCollectedDir
                          : strPath.empty()   ? ""
                                              : " " + strPath;
    strError = "cannot open the journal" + strWhat + ": " + ErrorText(nError);
    Close();
    return false;
  }
  uint64_t nBytes = 0;
  if ((eKind == kDirectory || eKind == kFile) &&
      (sd_journal_get_usage(pJournal, &nBytes) < 0 || nBytes == 0)) {
    strError = "cannot read " + strPath +
               ": it holds no journal file that this user can read (their names end in .journal)";
    sd_journal_close(pJournal);
    Close();
    return false;
  }
  // The position is found with a handle of this call's own: the reading
  // thread opens its own at the position.
  if (eStart == kAtEnd) StartAtEnd(pJournal);
  if (eStart == kAfterCursor) StartAfterCursor(pJournal, strCursor);
  sd_journal_close(pJournal);
  return true;
}

void CJournalReader::StartAtEnd(sd_journal* pJournal) {
  if (sd_journal_seek_tail(pJournal) >= 0 && sd_journal_previous(pJournal) > 0) {
    std::string strCursor;
    if (GetCursor(pJournal, strCursor)) Remember(pJournal, strCursor);
  }
}

void CJournalReader::StartAfterCursor(sd_journal* pJournal, const std::string& strCursor) {
  if (sd_journal_seek_cursor(pJournal, strCursor.c_str()) < 0) {
    LOG_LINE(VEK_LOG_WARN,
             "the saved journal position is not a journal cursor: reading from the end");
    StartAtEnd(pJournal);
    return;
  }
  if (sd_journal_next(pJournal) > 0 && sd_journal_test_cursor(pJournal, strCursor.c_str()) > 0) {
    Remember(pJournal, strCursor);
    return;
  }
  // The seek put the handle where the entry stood; reading sees that too
  // and takes what its stamps show was not read.
  m_strCursor = strCursor;
  m_bHaveLast = CursorStamps(strCursor, m_nLastRealtime, m_nLastMonotonic, m_strLastBoot);
  LOG_LINE(VEK_LOG_WARN,
           "the entry at the saved journal position is gone: reading from where it stood");
}

sd_journal* CJournalReader::OpenHandle(int& nError) const {
  sd_journal* pJournal = nullptr;
  switch (m_eKind) {
    case kSystem:
      nError = sd_journal_open_directory(&pJournal, CFileSystemRoot::Get().c_str(),
                                         SD_JOURNAL_OS_ROOT | SD_JOURNAL_SYSTEM);
      break;
    case kCollector:
    case kDirectory:
      nError = sd_journal_open_directory(&pJournal, m_strPath.c_str(), 0);
      break;
    case kFile: {
      const char* pszPaths[] = {m_strPath.c_str(), nullptr};
      nError = sd_journal_open_files(&pJournal, pszPaths, 0);
      break;
    }
    case kNone:
      nError = -EBADF;
      break;
  }
  if (nError < 0 || pJournal == nullptr) return nullptr;
  // Compressed fields are not unpacked beyond what is copied.
  sd_journal_set_data_threshold(pJournal, kMaxFieldLength + 64);
  int nResult = 0;
  for (const char* pszName : kIdentifiers) {
    std::string strMatch = std::string("SYSLOG_IDENTIFIER=") + pszName;
    if (nResult >= 0) nResult = sd_journal_add_match(pJournal, strMatch.c_str(), 0);
  }
  if (nResult >= 0) nResult = sd_journal_add_disjunction(pJournal);
  for (const char* pszName : kIdentifiers) {
    std::string strMatch = std::string("_COMM=") + pszName;
    if (nResult >= 0) nResult = sd_journal_add_match(pJournal, strMatch.c_str(), 0);
  }
  if (nResult >= 0 && !m_strMachineId.empty()) {
    nResult = sd_journal_add_conjunction(pJournal);
    std::string strMatch = "_MACHINE_ID=" + m_strMachineId;
    if (nResult >= 0) nResult = sd_journal_add_match(pJournal, strMatch.c_str(), 0);
  }
  if (nResult < 0) {
    nError = nResult;
    sd_journal_close(pJournal);
    return nullptr;
  }
  return pJournal;
}

void CJournalReader::Close() {
  CloseHandle();
  m_eKind = kNone;
  m_strPath.clear();
  m_strMachineId.clear();
  m_strCursor.clear();
  m_bHaveLast = false;
  m_nLastRealtime = 0;
  m_nLastMonotonic = 0;
  m_strLastBoot.clear();
  m_bOnPending = false;
  m_bCheckSeen = false;
  m_bCursorBehind = false;
}

void CJournalReader::CloseHandle() {
  if (m_pJournal != nullptr) sd_journal_close(m_pJournal);
  m_pJournal = nullptr;
  m_bWatched = false;
  m_nReadsSinceOpen = 0;
  m_bOnPending = false;
}

bool CJournalReader::Reopen() {
  CloseHandle();
  int nError = 0;
  m_pJournal = OpenHandle(nError);
  if (m_pJournal == nullptr) return false;
  m_openThread = std::this_thread::get_id();
  // The watch lets sd_journal_process see files come and go, but only in
  // directories that exist now.
  m_bWatched = sd_journal_get_fd(m_pJournal) >= 0;
  if (m_eKind == kSystem) {
    for (const char* pszDir : {"/var/log/journal", "/run/log/journal"}) {
      struct stat st;
      if (stat(CFileSystemRoot::Resolve(pszDir).c_str(), &st) != 0) m_bWatched = false;
    }
  }
  if (!SeekToPosition()) {
    CloseHandle();
    return false;
  }
  return true;
}

bool CJournalReader::SeekToPosition() {
  m_bOnPending = false;
  // Entries were handed out after the cursor's: the stamps tell which.
  m_bCheckSeen = m_bCursorBehind;
  if (m_strCursor.empty()) return sd_journal_seek_head(m_pJournal) >= 0;
  if (sd_journal_seek_cursor(m_pJournal, m_strCursor.c_str()) < 0) {
    // A cursor the library no longer takes: the time stamps still tell.
    if (sd_journal_seek_realtime_usec(m_pJournal, m_nLastRealtime) < 0) return false;
    m_bCheckSeen = true;
    return true;
  }
  int nResult = sd_journal_next(m_pJournal);
  if (nResult < 0) return false;
  if (nResult > 0 && sd_journal_test_cursor(m_pJournal, m_strCursor.c_str()) > 0) return true;
  // The entry under the cursor has gone (or nothing follows yet): the
  // closest one stands in for it, and the stamps tell what was read.
  m_bOnPending = nResult > 0;
  m_bCheckSeen = true;
  return true;
}

int CJournalReader::WaitDescriptor() const {
  if (m_pJournal == nullptr || !m_bWatched || m_openThread != std::this_thread::get_id()) {
    return -1;
  }
  if (sd_journal_reliable_fd(m_pJournal) <= 0) return -1;
  return sd_journal_get_fd(m_pJournal);
}

bool CJournalReader::ReadBatch(size_t nMaxEntries, std::vector<CJournalEntry>& vecEntries) {
  if (m_eKind == kNone) return false;
  bool bReopen = m_pJournal == nullptr || m_openThread != std::this_thread::get_id() ||
                 (!m_bWatched && ++m_nReadsSinceOpen > kUnwatchedReopenReads);
  if (bReopen) {
    if (!Reopen()) return false;
  } else if (sd_journal_process(m_pJournal) == SD_JOURNAL_INVALIDATE) {
    // Files came or went: the handle's own place may be in a file that is
    // gone; the cursor is not.
    if (!SeekToPosition()) {
      CloseHandle();
      return false;
    }
  }
  size_t nTaken = 0;
  size_t nSkipped = 0;
  bool bMoved = false;  // the handle stands on an entry this call looked at
  while (nTaken < nMaxEntries && nSkipped < kMaxSkipsPerRead) {
    if (m_bOnPending) {
      m_bOnPending = false;
    } else {
      int nResult = sd_journal_next(m_pJournal);
      if (nResult == 0) break;
      if (nResult < 0) {
        // Opened again at the cursor on the next call; the stamps of the
        // last entry handed out tell what was read after it.
        CloseHandle();
        return nTaken > 0;
      }
    }
    bMoved = true;
    if (m_bCheckSeen) {
      if (AlreadySeen()) {
        ++nSkipped;
        continue;
      }
      m_bCheckSeen = false;
    }
    CJournalEntry entry;
    if (!TakeEntry(entry)) {
      ++nSkipped;
      continue;
    }
    // Its stamps now, its cursor (a call that formats it) once the batch
    // is read.
    m_bHaveLast = GetStamps(m_pJournal, m_nLastRealtime, m_nLastMonotonic, m_strLastBoot);
    m_bCursorBehind = true;
    vecEntries.push_back(std::move(entry));
    ++nTaken;
  }
  // The position is the entry the handle stands on: the last one handed
  // out, or one after it that is not sshd's. Not while entries handed out
  // before are still being passed over: the position stays before them.
  std::string strCursor;
  if (bMoved && !m_bCheckSeen && GetCursor(m_pJournal, strCursor)) {
    Remember(m_pJournal, strCursor);
    m_bCursorBehind = false;
  }
  return true;
}

bool CJournalReader::TakeEntry(CJournalEntry& entry) {
  if (sd_journal_get_realtime_usec(m_pJournal, &entry.m_nRealtimeUsec) < 0) return false;
  std::string strIdentifier;
  std::string strComm;
  std::string strPid;
  std::string strSyslogPid;
  std::string strUid;
  // The first field of each name, in one pass over the entry's fields
  // instead of a search of them for each name.
  struct stWanted {
    const char* pszName;
    size_t nName;
    std::string* pValue;
    bool bSeen;
  } wanted[] = {
      {"MESSAGE", 7, &entry.m_strMessage, false},
      {"SYSLOG_IDENTIFIER", 17, &strIdentifier, false},
      {"_COMM", 5, &strComm, false},
      {"_PID", 4, &strPid, false},
      {"SYSLOG_PID", 10, &strSyslogPid, false},
      {"_HOSTNAME", 9, &entry.m_strHostName, false},
      {"_UID", 4, &strUid, false},
      {"_SYSTEMD_UNIT", 13, &entry.m_strSystemdUnit, false},
      {"_TRANSPORT", 10, &entry.m_strTransport, false},
  };
  size_t nLeft = sizeof(wanted) / sizeof(wanted[0]);
  const void* pData = nullptr;
  size_t nLength = 0;
  sd_journal_restart_data(m_pJournal);
  while (nLeft > 0 && sd_journal_enumerate_available_data(m_pJournal, &pData, &nLength) > 0) {
    const char* pField = static_cast<const char*>(pData);
    const char* pEquals = static_cast<const char*>(memchr(pField, '=', nLength));
    if (pEquals == nullptr) continue;
    const size_t nName = static_cast<size_t>(pEquals - pField);
    for (stWanted& field : wanted) {
      if (field.bSeen || field.nName != nName || memcmp(pField, field.pszName, nName) != 0) {
        continue;
      }
      field.bSeen = true;
      --nLeft;
      field.pValue->assign(pEquals + 1, std::min(nLength - nName - 1, kMaxFieldLength));
      break;
    }
  }
  if (IsKnownIdentifier(strIdentifier)) {
    entry.m_strIdentifier = strIdentifier;
  } else if (IsKnownIdentifier(strComm)) {
    entry.m_strIdentifier = strComm;
  } else {
    return false;  // the matches let no other entry through
  }
  if (IsPid(strPid)) {
    entry.m_strPid = strPid;
  } else if (IsPid(strSyslogPid)) {
    entry.m_strPid = strSyslogPid;
  }
  entry.m_strComm = strComm;
  if (IsPid(strUid)) entry.m_strUid = strUid;
  return true;
}

void CJournalReader::Remember(sd_journal* pJournal, const std::string& strCursor) {
  m_strCursor = strCursor;
  m_bHaveLast = GetStamps(pJournal, m_nLastRealtime, m_nLastMonotonic, m_strLastBoot);
}

bool CJournalReader::AlreadySeen() {
  if (!m_bHaveLast) return false;
  uint64_t nRealtime = 0;
  uint64_t nMonotonic = 0;
  std::string strBoot;
  if (!GetStamps(m_pJournal, nRealtime, nMonotonic, strBoot)) return false;
  // Within one boot the journal's order is that of the monotonic clock.
  if (strBoot == m_strLastBoot) return nMonotonic <= m_nLastMonotonic;
  return nRealtime <= m_nLastRealtime;
}

bool CJournalReader::SystemJournalReadable() {
  sd_journal* pJournal = nullptr;
  int nResult =
      CollectorMode()
          ? sd_journal_open_directory(&pJournal, CFileSystemRoot::Resolve(kCollectedDir).c_str(), 0)
          : sd_journal_open_directory(&pJournal, CFileSystemRoot::Get().c_str(),
                                      SD_JOURNAL_OS_ROOT | SD_JOURNAL_SYSTEM);
  if (nResult < 0 || pJournal == nullptr) return false;
  uint64_t nBytes = 0;
  bool bReadable = sd_journal_get_usage(pJournal, &nBytes) >= 0 && nBytes > 0;
  sd_journal_close(pJournal);
  return bReadable;
}

}  // namespace vek
