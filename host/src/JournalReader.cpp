#include "vek/JournalReader.h"

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "vek/FileSystemRoot.h"
#include "vek/FileUtil.h"
#include "vek/StringUtil.h"

namespace vek {

namespace {

const char* const kIdentifiers[] = {"sshd", "sshd-session", "sshd-auth"};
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

// The value of one field of the current entry, at most kMaxFieldLength
// bytes; false when the entry has no such field.
bool GetField(sd_journal* pJournal, const char* pszField, std::string& strValue) {
  const void* pData = nullptr;
  size_t nLength = 0;
  if (sd_journal_get_data(pJournal, pszField, &pData, &nLength) < 0) return false;
  size_t nPrefix = strlen(pszField) + 1;  // "FIELD="
  if (nLength < nPrefix) return false;
  size_t nValue = nLength - nPrefix;
  if (nValue > CJournalReader::kMaxFieldLength) nValue = CJournalReader::kMaxFieldLength;
  strValue.assign(static_cast<const char*>(pData) + nPrefix, nValue);
  return true;
}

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

// The time stamps a cursor names ("s=...;i=...;b=BOOT;m=MONOTONIC;t=REALTIME;
// x=..."), all in hexadecimal. False when it is no cursor.
bool ParseCursor(const std::string& strCursor, uint64_t& nRealtime, uint64_t& nMonotonic,
                 std::string& strBoot) {
  bool bHaveBoot = false;
  bool bHaveMonotonic = false;
  bool bHaveRealtime = false;
  for (const std::string& strPart : CStringUtil::stringSplit(strCursor, ";", true)) {
    if (strPart.size() < 3 || strPart[1] != '=') return false;
    const std::string strValue = strPart.substr(2);
    for (char c : strValue) {
      if (!isxdigit(static_cast<unsigned char>(c))) return false;
    }
    if (strPart[0] == 'b') {
      if (strValue.size() != 32) return false;
      strBoot = strValue;
      bHaveBoot = true;
    } else if (strPart[0] == 'm' || strPart[0] == 't') {
      if (strValue.size() > 16) return false;
      uint64_t nValue = strtoull(strValue.c_str(), nullptr, 16);
      (strPart[0] == 'm' ? nMonotonic : nRealtime) = nValue;
      (strPart[0] == 'm' ? bHaveMonotonic : bHaveRealtime) = true;
    }
  }
  return bHaveBoot && bHaveMonotonic && bHaveRealtime;
}

std::string ErrorText(int nError) { return strerror(nError < 0 ? -nError : nError); }

}  // namespace

CJournalReader::CJournalReader() {}

CJournalReader::~CJournalReader() { CloseHandle(); }

bool CJournalReader::OpenSystem(bool bFromEnd, std::string& strError) {
  return OpenAt(kSystem, "", bFromEnd, strError);
}

bool CJournalReader::OpenSystemAt(const std::string& strCursor, std::string& strError) {
  uint64_t nRealtime = 0;
  uint64_t nMonotonic = 0;
  std::string strBoot;
  if (!ParseCursor(strCursor, nRealtime, nMonotonic, strBoot)) {
    Close();
    strError = "not a journal cursor";
    return false;
  }
  if (!OpenAt(kSystem, "", false, strError)) return false;
  m_strCursor = strCursor;
  m_bHaveLast = true;
  m_nLastRealtime = nRealtime;
  m_nLastMonotonic = nMonotonic;
  m_strLastBoot = strBoot;
  return true;
}

bool CJournalReader::GetPosition(std::string& strCursor) const {
  if (m_eKind == kNone || m_strCursor.empty()) return false;
  strCursor = m_strCursor;
  return true;
}

bool CJournalReader::OpenPath(const std::string& strPath, bool bFromEnd, std::string& strError) {
  struct stat st;
  if (stat(strPath.c_str(), &st) != 0) {
    strError = "cannot read " + strPath + ": " + ErrorText(errno);
    return false;
  }
  return OpenAt(S_ISDIR(st.st_mode) ? kDirectory : kFile, strPath, bFromEnd, strError);
}

bool CJournalReader::OpenAt(Kind eKind, const std::string& strPath, bool bFromEnd,
                            std::string& strError) {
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
    strError = "cannot open the journal" + (strPath.empty() ? "" : " " + strPath) + ": " +
               ErrorText(nError);
    Close();
    return false;
  }
  uint64_t nBytes = 0;
  if (eKind != kSystem && (sd_journal_get_usage(pJournal, &nBytes) < 0 || nBytes == 0)) {
    strError = "cannot read " + strPath +
               ": it holds no journal file that this user can read (their names end in .journal)";
    sd_journal_close(pJournal);
    Close();
    return false;
  }
  // The position is found with a handle of this call's own: the reading
  // thread opens its own at the position.
  if (bFromEnd && sd_journal_seek_tail(pJournal) >= 0 && sd_journal_previous(pJournal) > 0) {
    std::string strCursor;
    if (GetCursor(pJournal, strCursor)) Remember(pJournal, strCursor);
  }
  sd_journal_close(pJournal);
  return true;
}

sd_journal* CJournalReader::OpenHandle(int& nError) const {
  sd_journal* pJournal = nullptr;
  switch (m_eKind) {
    case kSystem:
      nError = sd_journal_open_directory(&pJournal, CFileSystemRoot::Get().c_str(),
                                         SD_JOURNAL_OS_ROOT | SD_JOURNAL_SYSTEM);
      break;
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
  m_bCheckSeen = false;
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
  while (nTaken < nMaxEntries && nSkipped < kMaxSkipsPerRead) {
    if (m_bOnPending) {
      m_bOnPending = false;
    } else {
      int nResult = sd_journal_next(m_pJournal);
      if (nResult == 0) break;
      if (nResult < 0) {
        // Opened again at the cursor on the next call.
        CloseHandle();
        return nTaken > 0;
      }
    }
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
    Remember(m_pJournal, entry.m_strCursor);
    vecEntries.push_back(std::move(entry));
    ++nTaken;
  }
  return true;
}

bool CJournalReader::TakeEntry(CJournalEntry& entry) {
  if (!GetCursor(m_pJournal, entry.m_strCursor)) return false;
  if (sd_journal_get_realtime_usec(m_pJournal, &entry.m_nRealtimeUsec) < 0) return false;
  GetField(m_pJournal, "MESSAGE", entry.m_strMessage);
  std::string strIdentifier;
  std::string strComm;
  GetField(m_pJournal, "SYSLOG_IDENTIFIER", strIdentifier);
  GetField(m_pJournal, "_COMM", strComm);
  if (IsKnownIdentifier(strIdentifier)) {
    entry.m_strIdentifier = strIdentifier;
  } else if (IsKnownIdentifier(strComm)) {
    entry.m_strIdentifier = strComm;
  } else {
    return false;  // the matches let no other entry through
  }
  std::string strPid;
  if ((GetField(m_pJournal, "_PID", strPid) && IsPid(strPid)) ||
      (GetField(m_pJournal, "SYSLOG_PID", strPid) && IsPid(strPid))) {
    entry.m_strPid = strPid;
  }
  GetField(m_pJournal, "_HOSTNAME", entry.m_strHostName);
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
  if (sd_journal_open_directory(&pJournal, CFileSystemRoot::Get().c_str(),
                                SD_JOURNAL_OS_ROOT | SD_JOURNAL_SYSTEM) < 0 ||
      pJournal == nullptr) {
    return false;
  }
  uint64_t nBytes = 0;
  bool bReadable = sd_journal_get_usage(pJournal, &nBytes) >= 0 && nBytes > 0;
  sd_journal_close(pJournal);
  return bReadable;
}

}  // namespace vek
