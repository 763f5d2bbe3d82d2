#pragma once

#include <string>

#include "State/DetectorState.h"

// Reads a state file that CStateWriter wrote. A reader of a file that is
// missing, cut short, damaged, of another version or of another program
// gets no state at all, and a reason; it never gets part of one.
class CStateReader {
 public:
  enum Result {
    kRead,          // the state is filled
    kMissing,       // there is no state file (or no state directory)
    kUnreadable,    // the file cannot be read (or is larger than its bound)
    kTruncated,     // the file ends before its length says
    kCorrupt,       // its checksum or a record is wrong
    kOtherVersion,  // a state file of another version
    kForeign,       // not a state file
  };

  // Reads the file `strName` of the host's state directory and decodes it.
  // `state` is filled only for kRead; `strError` says why otherwise.
  static Result Read(const std::string& strName, stDetectorState& state, std::string& strError);

  // Decodes the bytes of a whole state file, as Read.
  static Result Decode(const std::string& strBytes, stDetectorState& state, std::string& strError);
};
