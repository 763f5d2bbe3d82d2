/*
 * Carries the detector's state over a restart: gathers it from its owners into one value, has it
 * written, and hands the parts back at the next start. SaveIfDue weighs the time passed, the lines
 * submitted and the change flag, and calls Save when a write is worthwhile. Save measures its own
 * duration, which in turn sets how long the following calls hold off. A failed write leaves the
 * change flag set, so a later call tries again even if nothing new has come in.
 */
#include "State/StateKeeper.h"

#include <algorithm>

#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/StateDir.h"
#include "vek/TimeUtil.h"
#include "CrackProtocolSender.h"
#include "EventCheck/JournalLoginLog.h"
#include "EventCheck/LoginAttemptPipeline.h"
#include "EventCheck/SysLoginLog.h"
#include "State/StateFormat.h"
#include "State/StateReader.h"

// A macro, so that __LINE__ is the line of the logging call.
#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {

const char kLogSource[] = "State/StateKeeper";

long TickNow() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  return pClock != nullptr ? pClock->GetClock() : 0;
}

}  // namespace

// Whether state is kept and the distance between wall and tick clock are both settled here for the
// keeper's lifetime; a wall clock set later does not alter the distance.
CStateKeeper::CStateKeeper(CLoginAttemptPipeline& pipeline)
    : m_pipeline(pipeline),
      m_bKeeping(!vek::CStateDir::GetPath().empty()),
      m_strPath(vek::CStateDir::GetPath() + "/" + crack_state::kFileName),
      m_nWallMinusTickMs(vek::CTimeUtil::GetCurrentTimeMs() - TickNow()),
      m_writer(crack_state::kFileName) {}

// Has to come before Restore for saved positions to reach the sources; a source left null is
// skipped both there and when gathering.
void CStateKeeper::SetSources(CSysLoginLog* pFiles, CJournalLoginLog* pJournal) {
  m_pFiles = pFiles;
  m_pJournal = pJournal;
}

void CStateKeeper::Restore() {
  // Both baselines are set even when no state is kept or found, so that lines submitted earlier do
  // not count as unsaved.
  m_nLastSaveMs = TickNow();
  m_nLinesAtSave = m_pipeline.GetSubmittedCount();
  if (!m_bKeeping) return;
  stDetectorState state;
  std::string strError;
  CStateReader::Result eResult = CStateReader::Read(crack_state::kFileName, state, strError);
  if (eResult == CStateReader::kMissing) {
    LOG_LINE(vek::VEK_LOG_WARN, "no saved state %s: the login logs are taken up at their ends",
             m_strPath.c_str());
    return;
  }
  // Nothing in the state value is handed out after any result but kRead, so counts never come back
  // without their positions.
  if (eResult != CStateReader::kRead) {
    LOG_LINE(vek::VEK_LOG_ERROR,
             "saved state %s ignored (%s): the login logs are taken up at their ends",
             m_strPath.c_str(), strError.c_str());
    return;
  }
  const time_t tNow = vek::CTimeUtil::GetCurrentTime();
  m_pipeline.Counter().Import(state.vecFailed, state.vecInvalid, tNow);
  m_pipeline.ImportConnections(state.vecConnections, vek::CTimeUtil::GetCurrentTimeMs());
  if (CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance()) {
    pSender->ImportMerged(state.vecLogins, state.vecRawLogins);
  }
  // Before the switches come: a switch that leaves the checks off drops them.
  m_pipeline.Campaign().ImportSlow(state.vecSlowRecords);
  if (m_pFiles != nullptr) m_pFiles->SetResumeFiles(state.vecFiles);
  // An empty cursor means the journal was not followed at the save, so there is no entry to resume
  // after.
  if (m_pJournal != nullptr && !state.strJournalCursor.empty()) {
    m_pJournal->SetResumeCursor(state.strJournalCursor);
  }
  LOG_LINE(vek::VEK_LOG_INFO,
           "state restored from %s: %d files%s, %d address records, %d connections, %d merged "
           "entries, %d slow-attack records",
           m_strPath.c_str(), static_cast<int>(state.vecFiles.size()),
           state.strJournalCursor.empty() ? "" : " and the journal",
           static_cast<int>(state.vecFailed.size() + state.vecInvalid.size()),
           static_cast<int>(state.vecConnections.size()),
           static_cast<int>(state.vecLogins.size() + state.vecRawLogins.size()),
           static_cast<int>(state.vecSlowRecords.size()));
}

void CStateKeeper::SaveIfDue() {
  if (!m_bKeeping) return;
  const uint64_t nLines = m_pipeline.GetSubmittedCount() - m_nLinesAtSave;
  // The lines read after a restart, from the saved positions, are saved at
  // once: a second kill does not count them a third time.
  const long nSinceMs = TickNow() - m_nLastSaveMs;
  // A backlog shortens the wait but still respects the cost: after a save of 10 ms, 2000 lines are
  // saved once 200 ms have passed instead of 1000.
  const bool bBacklog = nLines >= kSaveLines && nSinceMs >= kSaveCostFactor * m_nLastSaveCostMs;
  // Until the first save, a single line is enough to go ahead without waiting; with no line read,
  // the usual gap applies.
  if ((m_bSaved || nLines == 0) && !bBacklog && nSinceMs < SaveGapMs()) {
    m_bMaybePending = true;
    return;
  }
  m_bMaybePending = false;
  if (nLines == 0 && !m_bChanged.load(std::memory_order_relaxed)) {
    // Nothing read: the state changed only if a position moved (the lines
    // of a switched-off source, or of the way not read, are skipped).
    std::vector<stDetectorState::stFile> vecFiles;
    std::string strCursor;
    if (m_pFiles != nullptr) m_pFiles->ExportFiles(vecFiles);
    if (m_pJournal != nullptr) m_pJournal->GetCursor(strCursor);
    if (vecFiles == m_vecSavedFiles && strCursor == m_strSavedCursor) {
      // Restarting the gap makes the next comparison of positions wait a full gap too, and with
      // the pending flag cleared PendingSaveInMs gives -1.
      m_nLastSaveMs = TickNow();
      return;
    }
  }
  Save();
}

long CStateKeeper::PendingSaveInMs() const {
  if (!m_bKeeping || !m_bMaybePending) return -1;
  // With the last save at 5000, a gap of 1000 and the clock at 5300 this gives 700; an overdue
  // save gives 0.
  return std::max(0L, m_nLastSaveMs + SaveGapMs() - TickNow());
}

long CStateKeeper::SaveGapMs() const {
  // A save of 30 ms keeps the period of 1000 ms, since 20 times 30 is less; one of 200 ms
  // stretches it to 4000 ms.
  return std::max(kSavePeriodMs, kSaveCostFactor * m_nLastSaveCostMs);
}

bool CStateKeeper::Save() {
  // The time is stamped before the outcome is known, so a failing write is also retried only after
  // a gap or on a backlog, not on every tick.
  m_nLastSaveMs = TickNow();
  m_nLastSaveCostMs = 0;
  m_nLinesAtSave = m_pipeline.GetSubmittedCount();
  m_bSaved = true;
  if (!m_bKeeping) return false;
  // Cleared before gathering: a MarkChanged from another thread during the gathering or the write
  // sets it again and leads to another save. Clearing it afterwards would lose that change.
  m_bChanged.store(false, std::memory_order_relaxed);
  stDetectorState state;
  Gather(state);
  // Remembered even if the write then fails; the change flag set in that case keeps SaveIfDue from
  // taking equal positions for a saved state.
  m_vecSavedFiles = state.vecFiles;
  m_strSavedCursor = state.strJournalCursor;
  CStateWriter::stDropped dropped;
  std::string strError;
  const bool bWritten = m_writer.Write(state, dropped, strError);
  m_nLastSaveCostMs = TickNow() - m_nLastSaveMs;
  if (!bWritten) {
    m_bChanged.store(true, std::memory_order_relaxed);  // tried again at the next save
    // Logged at the first failure of a run only; the next success logs the recovery and rearms the
    // message.
    if (!m_bFailing) {
      LOG_LINE(vek::VEK_LOG_ERROR,
               "cannot save the state: %s; a restart takes the login logs "
               "up at their ends",
               strError.c_str());
    }
    m_bFailing = true;
    return false;
  }
  if (m_bFailing) LOG_LINE(vek::VEK_LOG_WARN, "state saved again in %s", m_strPath.c_str());
  m_bFailing = false;
  if (dropped.Any() && !m_bDropping) {
    LOG_LINE(vek::VEK_LOG_ERROR,
             "state larger than %d bytes: %d slow-attack records, %d connections, %d address "
             "records and %d merged entries not saved",
             static_cast<int>(crack_state::kMaxFileBytes), static_cast<int>(dropped.nSlowRecords),
             static_cast<int>(dropped.nConnections), static_cast<int>(dropped.nAddresses),
             static_cast<int>(dropped.nMerged));
  }
  m_bDropping = dropped.Any();
  // Records of the other kinds may have been left out and the result is still true; only missing
  // merged entries make a written file count as incomplete.
  return dropped.nMerged == 0;
}

// Runs between two parse ticks, so no line is counted after its position was taken. Parts whose
// owner is absent stay empty, which Restore accepts.
void CStateKeeper::Gather(stDetectorState& state) {
  if (m_pFiles != nullptr) m_pFiles->ExportFiles(state.vecFiles);
  if (m_pJournal != nullptr) m_pJournal->GetCursor(state.strJournalCursor);
  m_pipeline.Counter().Export(state.vecFailed, state.vecInvalid);
  m_pipeline.ExportConnections(m_nWallMinusTickMs, state.vecConnections);
  if (CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance()) {
    pSender->ExportMerged(state.vecLogins, state.vecRawLogins);
  }
  m_pipeline.Campaign().ExportSlow(state.vecSlowRecords);
}
