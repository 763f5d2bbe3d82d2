#pragma once

#include <cstddef>
#include <string>

#include "vek/JournalReader.h"

// The input lines of `crackhost replay --journal PATH`: the sshd entries of
// a journal file or directory, oldest first in the journal's order, each
// turned into the line a syslog daemon writes with RFC 3339 stamps, so that
// the replay gives what the same messages in a login log give. Used from
// one thread.
class CJournalReplayInput {
 public:
  CJournalReplayInput() = default;
  CJournalReplayInput(const CJournalReplayInput&) = delete;
  CJournalReplayInput& operator=(const CJournalReplayInput&) = delete;

  // Opens the journal at `strPath` (not resolved through the filesystem
  // root), from its oldest entry. True when it holds at least one journal
  // file this user can read; false with `strError` set to one line naming
  // the path.
  bool Open(const std::string& strPath, std::string& strError);

  // Appends up to `nMaxLines` further lines to `strBatch`, each ending in
  // "\n". True with `nLines` set to the number appended, 0 once every entry
  // is read; false with `strError` set when the journal cannot be read.
  bool ReadBatch(size_t nMaxLines, std::string& strBatch, size_t& nLines, std::string& strError);

 private:
  std::string m_strPath;
  vek::CJournalReader m_reader;
};
