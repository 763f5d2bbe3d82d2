#pragma once

#include <string>
#include <vector>

// Reads a syslog daemon's configuration for the file that receives the
// facility authpriv. Member-free: every call reads the files afresh, through
// the host's filesystem root.
//
// A rule is a line whose first field, the selector, names "authpriv" and
// that holds no "none" (the catch-all rules that exclude the facility) and
// no "#" before "authpriv". Its action is either a file path (a leading "-",
// the mark for writing without a sync, is dropped; "\ " is a blank of the
// path; ";template" after it is dropped) or an action block
// action(type="omfile" file="...") that may run over several lines.
// Includes are followed where they stand, so the first rule is the first in
// the order the daemon reads them: $IncludeConfig PATTERN and
// include(file="PATTERN" mode="optional"), a pattern being a path with shell
// wildcards or a directory (its files in name order), relative to the
// directory of the file that includes it.
//
// Bounds: each file is read only when it is at most kMaxFileSize bytes,
// includes nest at most kMaxDepth deep, at most kMaxFiles files are read in
// one call, a file is read once per call (an include of a file already on
// the way is a loop), and an action block spans at most kMaxBlockLines.
class CSyslogConfReader {
 public:
  // True, with the path of the first authpriv rule whose action is a file
  // appended to `strFile`, when the configuration at `strConfPath` (or a
  // file it includes) has one; false, `strFile` unchanged, otherwise. A
  // missing, unreadable or empty `strConfPath` gives false silently. Every
  // rule passed over because its action is no file or cannot be read, and
  // every include that cannot be followed, adds one line to `vecProblems`:
  // "<file>:<line>: <what>".
  static bool FindAuthprivFile(const std::string& strConfPath, std::string& strFile,
                               std::vector<std::string>& vecProblems);

  static constexpr long kMaxFileSize = 1048576;  // 1 MiB
  static constexpr int kMaxDepth = 8;
  static constexpr int kMaxFiles = 128;
  static constexpr int kMaxBlockLines = 64;
};
