/*
 * Decides whether login messages come from the files or the journal, and starts or stops the
 * journal source to match. ChooseSource runs under the lock and remembers its last choice, so that
 * only changes are logged. IsJournalFollowed reads just the atomic pointer and asks the source
 * itself.
 */
#include "EventCheck/LoginSourceChoice.h"

#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/ToolUtil.h"
#include "EventCheck/JournalLoginLog.h"

namespace {
const char kLogSource[] = "EventCheck/JournalLoginLog";
}  // namespace

#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

bool CLoginSourceChoice::ChooseSource(const stLoginFilesFeed& feed, bool bEnabled) {
  vek::CMutexLockUtil guard(&m_lockChoice);
  CJournalLoginLog* pJournal = m_pJournal.load();
  const bool bJournalReadable = pJournal != nullptr && CJournalLoginLog::IsJournalReadable();
  // A collector reads the journals it collects, whatever its own files get.
  const bool bCollector = pJournal != nullptr && CJournalLoginLog::IsCollecting();
  auto decide = [&](bool bReadable) {
    if (bCollector) return bReadable ? kReadJournal : kReadNothing;
    return DecideLoginReadWay(feed, bReadable);
  };
  LoginReadWay eWay = decide(bJournalReadable);
  if (eWay == kReadJournal && bEnabled) {
    std::string strError;
    if (!pJournal->Follow(strError)) {
      LOG_LINE(vek::VEK_LOG_ERROR, "systemd journal cannot be read: %s", strError.c_str());
      // Decides again as if the journal were unreadable: a collector then reads nothing, any other
      // host gets what the feed allows.
      eWay = decide(false);
    }
  }
  const bool bJournal = eWay == kReadJournal;
  // While disabled, a chosen journal is stopped too, yet m_eSource still becomes kJournal.
  if ((!bJournal || !bEnabled) && pJournal != nullptr) pJournal->StopFollowing();
  // Undecided to journal and journal to files are logged; undecided to files and a repeated choice
  // are not.
  if (bJournal != (m_eSource == kJournal) && (bJournal || m_eSource != kUndecided)) {
    if (bJournal && bCollector) {
      LOG_LINE(vek::VEK_LOG_ERROR,
               "reading sshd's entries from the journals collected by systemd-journal-remote");
    } else {
      LOG_LINE(vek::VEK_LOG_ERROR, "%s",
               DescribeLoginReadWay(eWay, feed, vek::CToolUtil::RunsAsRoot()).c_str());
    }
  }
  // kReadNothing is stored as kFiles; only the return value tells them apart.
  m_eSource = bJournal ? kJournal : kFiles;
  return eWay != kReadNothing;
}

void CLoginSourceChoice::SetJournal(CJournalLoginLog* pJournal) {
  vek::CMutexLockUtil guard(&m_lockChoice);
  m_pJournal.store(pJournal);
}

bool CLoginSourceChoice::IsJournalFollowed() const {
  CJournalLoginLog* pJournal = m_pJournal.load();
  return pJournal != nullptr && pJournal->IsFollowed();
}
