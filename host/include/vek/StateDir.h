#pragma once

#include <functional>
#include <string>

namespace vek {

// The directory where the module keeps what must survive a restart (its
// state file), and the whole-file reads and atomic replacements of the files
// in it. Like the application directory, it lies on the real filesystem:
// the filesystem root does not apply to it.
//
// Where it is, is a host control, set before the module starts: by default
// GetApplicationDirPath() + "/state" (the agent's data folder); crackhost
// sets its --state-dir; a replay, the tests and the benchmarks switch it off.
//
// Thread-safe; the files are the caller's to keep apart (one writer).
class CStateDir {
 public:
  // The directory, without a trailing "/"; empty when keeping state is off.
  static std::string GetPath();
  // Control: the directory (a trailing "/" is dropped); an empty text
  // switches keeping state off.
  static void SetPath(const std::string& strDir);
  // Control: back to the default directory.
  static void UseDefaultPath();
  // Whether the directory is the default one (no SetPath since the start or
  // the last UseDefaultPath).
  static bool IsDefaultPath();

  enum ReadResult {
    kRead,     // `strContent` holds the whole file
    kMissing,  // there is no such file, or keeping state is off
    kFailed,   // it exists but cannot be read; `strError` says why
  };
  // Reads the file `strName` of the directory. kFailed also for something
  // that is no regular file and for a file larger than `nLimit` bytes.
  // `strContent` is empty unless the result is kRead.
  static ReadResult ReadFile(const std::string& strName, long nLimit, std::string& strContent,
                             std::string& strError);

  // Replaces the file `strName` by `strContent` so that a crash at any
  // moment leaves either the old file or the new one whole: written to a
  // temporary file beside it (mode 0600), flushed to the disk, renamed over
  // it, and the directory flushed. Makes the directory (mode 0700, its
  // parents 0755) when it is missing. True when done; false with `strError`
  // set, the old file as it was and no temporary file left; false also when
  // keeping state is off.
  static bool WriteFile(const std::string& strName, const std::string& strContent,
                        std::string& strError);

  // Control: what WriteFile runs, on its caller's thread, once the new file
  // is on the disk and before it replaces the old one (null: nothing). A
  // state taken after messages were sent no longer holds what they carried:
  // a host that keeps sent messages for a later write writes them out here,
  // so that a kill between the two loses neither. The hook must not write
  // state itself.
  static void SetBeforeReplaceHook(std::function<void()> hook);
};

}  // namespace vek
