/*
 * Reads journal entries in batches through m_reader and turns each into a syslog line ended by a
 * line feed.
 */
#include "JournalReplayInput.h"

#include <vector>

bool CJournalReplayInput::Open(const std::string& strPath, std::string& strError) {
  m_strPath = strPath;
  return m_reader.OpenPath(strPath, false, strError);
}

bool CJournalReplayInput::ReadBatch(size_t nMaxLines, std::string& strBatch, size_t& nLines,
                                    std::string& strError) {
  // Set first, so a failed read reports 0 lines; strBatch is then left as it was.
  nLines = 0;
  std::vector<vek::CJournalEntry> vecEntries;
  if (!m_reader.ReadBatch(nMaxLines, vecEntries)) {
    strError = "cannot read the journal " + m_strPath;
    return false;
  }
  for (const vek::CJournalEntry& entry : vecEntries) {
    strBatch += entry.ToSyslogLine();
    strBatch += '\n';
  }
  nLines = vecEntries.size();
  return true;
}
