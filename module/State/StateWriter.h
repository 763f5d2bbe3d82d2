#pragma once

#include <cstddef>
#include <string>

#include "State/DetectorState.h"

// Writes the detector's state as the state file (see StateFormat.h) in the
// host's state directory, whole: a crash while it writes leaves the file
// that was there before (vek::CStateDir::WriteFile).
//
// Not thread-safe: one writer per file, used by one thread at a time.
class CStateWriter {
 public:
  // What was left out of a file to keep it within its bound.
  struct stDropped {
    size_t nSlowRecords = 0;
    size_t nConnections = 0;
    size_t nAddresses = 0;
    size_t nMerged = 0;
    bool Any() const { return nSlowRecords + nConnections + nAddresses + nMerged != 0; }
  };

  // The file `strName` of the state directory.
  explicit CStateWriter(const std::string& strName);

  // Writes `state`; a state whose bytes are those written last by this
  // writer is not written again. True when the file holds the state (what
  // `dropped` says was left out aside); false with `strError` set, the file
  // as it was.
  bool Write(const stDetectorState& state, stDropped& dropped, std::string& strError);

  // The bytes of the file for `state`, at most `nLimit` bytes. The file
  // positions and the journal's cursor are always written; when the rest
  // does not fit, the SSHSLOWCRACK records are left out first, then the
  // connection records (the idlest first), then the per-address records (the oldest first), then
  // the merged entries (the last in key order first), each counted in `dropped`. The per-address
  // records are written the most recent first, so the same state always gives the same bytes.
  static std::string Encode(const stDetectorState& state, size_t nLimit, stDropped& dropped);

 private:
  std::string m_strName;
  std::string m_strWritten;  // the bytes written last
  bool m_bWritten = false;
};
