#include "EventCheck/JournalLoginLog.h"

#include "agent/DetectorStats.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "CrackLimits.h"
#include "EventCheck/LoginAttemptPipeline.h"

namespace {

const char kLogSource[] = "EventCheck/JournalLoginLog";

long TickNow() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  return pClock != nullptr ? pClock->GetClock() : 0;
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

void CJournalLoginLog::ParseRecord() {
  if (!IsFollowed()) return;
  const size_t nStep = crack::kLinesPerParse;
  const long nStartMs = TickNow();
  std::vector<vek::CJournalEntry> vecEntries;
  std::vector<stLoginLine> vecLines;
  std::vector<bool> vecValid;
  size_t nTaken = 0;
  while (nTaken < static_cast<size_t>(crack::kMaxLinesPerTick) &&
         (nTaken < nStep || TickNow() - nStartMs < crack::kDrainMsPerTick)) {
    vecEntries.clear();
    vecLines.clear();
    vecValid.clear();
    {
      vek::CMutexLockUtil guard(&m_lockJournal);
      if (!m_reader.IsOpen() || !m_reader.ReadBatch(nStep, vecEntries)) return;
      for (const vek::CJournalEntry& entry : vecEntries) {
        std::string strLine = entry.ToSyslogLine();
        if (strLine.size() > vek::CJournalReader::kMaxFieldLength) {
          strLine.resize(vek::CJournalReader::kMaxFieldLength);
        }
        stLoginLine line;
        if (!m_classifier.ClassifyLine(strLine, line)) continue;
        vecValid.push_back(!line.strAddress.empty() && (m_classifier.IsIpv4(line.strAddress) ||
                                                        m_classifier.IsIpv6(line.strAddress)));
        vecLines.push_back(std::move(line));
      }
    }
    GetDetectorStatsInstance()->AddLinesRead(CDetectorStats::kJournal, vecEntries.size());
    for (size_t i = 0; i < vecLines.size(); ++i) m_pipeline.Submit(vecLines[i], vecValid[i]);
    nTaken += vecEntries.size();
    if (vecEntries.size() < nStep) return;
  }
}
