#include "EventCheck/JournalLoginLog.h"

#include "vek/LogMessage.h"

#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {
const char kLogSource[] = "EventCheck/JournalLoginLog";
}  // namespace

bool CJournalLoginLog::Decide(bool bFilesFed, bool bEnabled) {
  bool bJournal = !bFilesFed && vek::CJournalReader::SystemJournalReadable();
  if (bJournal && bEnabled && !m_reader.IsOpen()) {
    std::string strError;
    if (!m_reader.OpenSystem(true, strError)) {
      LOG_LINE(vek::VEK_LOG_ERROR, "systemd journal cannot be read: %s", strError.c_str());
      bJournal = false;
    }
  }
  if (!bJournal || !bEnabled) m_reader.Close();
  if (bJournal && m_eSource != kJournal) {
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

void CJournalLoginLog::Stop() { m_reader.Close(); }

bool CJournalLoginLog::ReadLines(size_t nMaxLines, std::vector<std::string>& vecLines) {
  std::vector<vek::CJournalEntry> vecEntries;
  if (!m_reader.ReadBatch(nMaxLines, vecEntries)) return false;
  for (const vek::CJournalEntry& entry : vecEntries) {
    vecLines.push_back(entry.ToSyslogLine());
    if (vecLines.back().size() > vek::CJournalReader::kMaxFieldLength) {
      vecLines.back().resize(vek::CJournalReader::kMaxFieldLength);
    }
  }
  return true;
}
