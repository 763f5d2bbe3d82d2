#include "EventCheck/JournalLoginLog.h"

#include <cstring>

#include "agent/DetectorStats.h"
#include "agent/MissedLineFeed.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "CrackLimits.h"
#include "EventCheck/LoginAttemptPipeline.h"
#include "EventCheck/TickBudget.h"

namespace {

const char kLogSource[] = "EventCheck/JournalLoginLog";
// The longest a quiet journal source lets the ticks wait: its descriptor
// reports every change.
const long kQuietMs = 3600000;
// How long after the last entry read the journal is read at every tick.
const long kActiveMs = 2000;
// "YYYY-MM-DDTHH:MM:SS.uuuuuu+HH:MM", the stamp of an entry's syslog line.
const size_t kStampLength = 32;

bool StartsWith(const std::string& strText, const char* pszStart) {
  return strText.compare(0, strlen(pszStart), pszStart) == 0;
}

bool EndsWith(const std::string& strText, const char* pszEnd) {
  const size_t nLength = strlen(pszEnd);
  return strText.size() >= nLength &&
         strText.compare(strText.size() - nLength, nLength, pszEnd) == 0;
}

// The unit of the SSH service: Debian's ssh.service and the per-connection
// ssh@*.service of its socket, and the sshd*.service of other systems.
bool IsSshServiceUnit(const std::string& strUnit) {
  if (!EndsWith(strUnit, ".service")) return false;
  return strUnit == "ssh.service" || StartsWith(strUnit, "ssh@") || StartsWith(strUnit, "sshd");
}

// Whether `nCount` is 1, 10, 100, ...: a count logged as it grows.
bool IsPowerOfTen(uint64_t nCount) {
  while (nCount >= 10 && nCount % 10 == 0) nCount /= 10;
  return nCount == 1;
}

}  // namespace

CJournalLoginLog::CJournalLoginLog(CLoginAttemptPipeline& pipeline) : m_pipeline(pipeline) {}

CJournalLoginLog::~CJournalLoginLog() {}

bool CJournalLoginLog::Init() {
  vek::CMutexLockUtil guard(&m_lockJournal);
  return CompileLocked();
}

bool CJournalLoginLog::CompileLocked() {
  m_bCompiled = m_classifier.InitRegPtrs(&CLoginLineClassifier::SlotPattern);
  if (!m_bCompiled) {
    vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_ERROR, kLogSource, __LINE__,
                                         "build reg obj fail");
  }
  return m_bCompiled;
}

void CJournalLoginLog::UnInit() { StopFollowing(); }

void CJournalLoginLog::SetEnable(bool bEnable) {
  if (!bEnable) StopFollowing();
}

bool CJournalLoginLog::Follow(std::string& strError) {
  vek::CMutexLockUtil guard(&m_lockJournal);
  if (m_reader.IsOpen()) return true;
  // Compiled before the first entry is read: none is read unclassified.
  if (!m_bCompiled) CompileLocked();
  const std::string strCursor = m_strResumeCursor;
  m_strResumeCursor.clear();
  if (!strCursor.empty()) {
    std::string strWhy;
    if (m_reader.OpenSystemAt(strCursor, strWhy)) {
      vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_INFO, kLogSource, __LINE__,
                                           "systemd journal resumed after its saved position");
      m_bFollowed.store(true, std::memory_order_release);
      return true;
    }
    vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_WARN, kLogSource, __LINE__,
                                         "saved journal position not taken (%s): from its end",
                                         strWhy.c_str());
  }
  if (!m_reader.OpenSystem(true, strError)) return false;
  m_bFollowed.store(true, std::memory_order_release);
  return true;
}

void CJournalLoginLog::StopFollowing() {
  vek::CMutexLockUtil guard(&m_lockJournal);
  m_bFollowed.store(false, std::memory_order_release);
  m_reader.Close();
  m_strResumeCursor.clear();
}

void CJournalLoginLog::SetResumeCursor(const std::string& strCursor) {
  vek::CMutexLockUtil guard(&m_lockJournal);
  m_strResumeCursor = strCursor;
}

bool CJournalLoginLog::GetCursor(std::string& strCursor) {
  vek::CMutexLockUtil guard(&m_lockJournal);
  if (m_reader.IsOpen()) return m_reader.GetPosition(strCursor) && !strCursor.empty();
  if (m_strResumeCursor.empty()) return false;
  strCursor = m_strResumeCursor;
  return true;
}

bool CJournalLoginLog::IsJournalReadable() { return vek::CJournalReader::SystemJournalReadable(); }

bool CJournalLoginLog::IsCollecting() { return vek::CJournalReader::CollectorMode(); }

bool CJournalLoginLog::IsWrittenBySshd(const vek::CJournalEntry& entry) {
  const std::string& strComm = entry.m_strComm;
  // journald reads the name and the unit from /proc when the entry comes: a
  // process of one connection may be gone by then, and its entry has only
  // the user id, which comes with the message itself. Root's word, and the
  // entry names sshd (the reader takes no other).
  if (strComm.empty()) return entry.m_strUid == "0";
  if (strComm != "sshd" && strComm != "sshd-session" && strComm != "sshd-auth") return false;
  return entry.m_strUid == "0" || IsSshServiceUnit(entry.m_strSystemdUnit);
}

bool CJournalLoginLog::GetQuietWait(std::vector<int>& vecFds, long& nQuietMs) {
  if (!IsFollowed()) {
    nQuietMs = kQuietMs;
    return true;
  }
  vek::CMutexLockUtil guard(&m_lockJournal);
  if (m_bBacklog) return false;
  // journald tells of new entries at most every 250 ms: while entries come,
  // the journal is read at every tick instead, so that they are read within
  // one.
  if (m_bEntriesRead && CTickBudget::Now() - m_nLastEntryMs < kActiveMs) return false;
  const int nFd = m_reader.WaitDescriptor();
  if (nFd < 0) return false;
  vecFds.push_back(nFd);
  nQuietMs = kQuietMs;
  return true;
}

bool CJournalLoginLog::ClassifyEntry(const CLoginLineClassifier& classifier,
                                     const vek::CJournalEntry& entry, std::string& strMessage,
                                     stLoginLine& line) {
  // The entry's fields as they are, not a syslog line written for them and
  // read back: what that line would give, at the cost of a line of a login
  // log.
  stMessageOrigin origin;
  origin.svProgram = entry.m_strIdentifier;
  origin.svPid = entry.m_strPid;
  origin.nRealtimeUsec = entry.m_nRealtimeUsec;
  origin.svHost = entry.SyslogHostName();
  strMessage.clear();
  entry.AppendPrintableMessage(strMessage);
  // The line would be cut at the bound of a field: so is its message.
  const size_t nHeader = kStampLength + 1 + origin.svHost.size() + 1 + origin.svProgram.size() +
                         (origin.svPid.empty() ? 0 : origin.svPid.size() + 2) + 2;
  const size_t nBound = vek::CJournalReader::kMaxFieldLength;
  if (nHeader + strMessage.size() > nBound) {
    strMessage.resize(nBound > nHeader ? nBound - nHeader : 0);
  }
  return classifier.ClassifyMessage(strMessage, origin, line);
}

void CJournalLoginLog::ParseRecord() {
  if (!IsFollowed()) return;
  const CTickBudget budget;
  const size_t nStep = crack::kLinesPerParse;
  std::vector<vek::CJournalEntry> vecEntries;
  std::vector<stLoginLine> vecLines;
  std::vector<bool> vecValid;
  std::vector<std::string> vecMissed;
  std::string strMessage;
  long nTaken = 0;
  // Until a batch finds the journal read to its end, there is more to read.
  bool bMore = true;
  while (bMore && budget.Allows(nTaken)) {
    vecEntries.clear();
    vecLines.clear();
    vecValid.clear();
    {
      vek::CMutexLockUtil guard(&m_lockJournal);
      // A journal that cannot be read now is tried again at the next tick.
      m_bBacklog = true;
      if (!m_reader.IsOpen() || !m_reader.ReadBatch(nStep, vecEntries)) return;
      bMore = vecEntries.size() == nStep;
      m_bBacklog = bMore;
      if (!vecEntries.empty()) {
        m_bEntriesRead = true;
        m_nLastEntryMs = CTickBudget::Now();
      }
      for (const vek::CJournalEntry& entry : vecEntries) {
        if (!IsWrittenBySshd(entry)) {
          // Not counted, and said as it grows: a local user's forgery
          // (logger --journald SYSLOG_IDENTIFIER=sshd), or an sshd run
          // outside the SSH service by a user.
          if (IsPowerOfTen(++m_nForged)) {
            vek::CLogMessage::GetInstance()->log(
                vek::VEK_LOG_ERROR, kLogSource, __LINE__,
                "journal entries naming sshd not written by it, not counted: %llu (the latest "
                "from _COMM=%s _UID=%s _SYSTEMD_UNIT=%s)",
                static_cast<unsigned long long>(m_nForged), entry.m_strComm.c_str(),
                entry.m_strUid.empty() ? "-" : entry.m_strUid.c_str(),
                entry.m_strSystemdUnit.empty() ? "-" : entry.m_strSystemdUnit.c_str());
          }
          continue;
        }
        stLoginLine line;
        if (!ClassifyEntry(m_classifier, entry, strMessage, line)) {
          // Every entry read is sshd's: what no form took, when the host
          // looks for it.
          if (GetMissedLineFeedInstance()->IsObserved()) vecMissed.push_back(strMessage);
          continue;
        }
        vecValid.push_back(!line.strAddress.empty() && (m_classifier.IsIpv4(line.strAddress) ||
                                                        m_classifier.IsIpv6(line.strAddress)));
        vecLines.push_back(std::move(line));
      }
    }
    GetDetectorStatsInstance()->AddLinesRead(CDetectorStats::kJournal, vecEntries.size());
    for (const std::string& strMissed : vecMissed) GetMissedLineFeedInstance()->Publish(strMissed);
    vecMissed.clear();
    for (size_t i = 0; i < vecLines.size(); ++i) m_pipeline.Submit(vecLines[i], vecValid[i]);
    nTaken += static_cast<long>(vecEntries.size());
  }
}
