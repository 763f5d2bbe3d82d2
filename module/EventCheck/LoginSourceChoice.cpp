#include "EventCheck/LoginSourceChoice.h"

#include <string>

#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "EventCheck/JournalLoginLog.h"

#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {
const char kLogSource[] = "EventCheck/JournalLoginLog";
}  // namespace

bool CLoginSourceChoice::ChooseSource(bool bFilesFed, bool bEnabled) {
  vek::CMutexLockUtil guard(&m_lockChoice);
  CJournalLoginLog* pJournal = m_pJournal.load();
  // A collector reads the journals it collects, whatever its own files get.
  const bool bCollector = pJournal != nullptr && CJournalLoginLog::IsCollecting();
  if (bCollector) bFilesFed = false;
  bool bJournal = pJournal != nullptr && !bFilesFed && CJournalLoginLog::IsJournalReadable();
  if (bJournal && bEnabled) {
    std::string strError;
    if (!pJournal->Follow(strError)) {
      LOG_LINE(vek::VEK_LOG_ERROR, "systemd journal cannot be read: %s", strError.c_str());
      bJournal = false;
    }
  }
  if ((!bJournal || !bEnabled) && pJournal != nullptr) pJournal->StopFollowing();
  if (bJournal && m_eSource != kJournal && bCollector) {
    LOG_LINE(vek::VEK_LOG_ERROR,
             "reading sshd's entries from the journals collected by systemd-journal-remote");
  } else if (bJournal && m_eSource != kJournal) {
    LOG_LINE(vek::VEK_LOG_ERROR,
             "no syslog daemon writes a login log: reading sshd's entries from the systemd "
             "journal");
  } else if (!bJournal && m_eSource == kJournal) {
    LOG_LINE(vek::VEK_LOG_ERROR,
             "reading the login log files again instead of the systemd journal");
  }
  m_eSource = bJournal ? kJournal : kFiles;
  return bFilesFed || bJournal;
}

void CLoginSourceChoice::SetJournal(CJournalLoginLog* pJournal) {
  vek::CMutexLockUtil guard(&m_lockChoice);
  m_pJournal.store(pJournal);
}

bool CLoginSourceChoice::IsJournalFollowed() const {
  CJournalLoginLog* pJournal = m_pJournal.load();
  return pJournal != nullptr && pJournal->IsFollowed();
}
