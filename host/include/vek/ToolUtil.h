#pragma once

#include <string>

namespace vek {

class CToolUtil {
 public:
  // The application's installation directory, without a trailing "/":
  // the directory set with SetApplicationDirPath, else the directory of the
  // running executable.
  static std::string GetApplicationDirPath();
  // Control: sets the application directory (a trailing "/" is dropped); an
  // empty text restores the executable's directory.
  static void SetApplicationDirPath(const std::string& strDir);
  // The directory of the running executable, without a trailing "/" (but
  // "/" itself); "." when it cannot be found.
  static std::string GetExecutableDirPath();

  // Whether the process runs as root (its effective user id is 0).
  static bool RunsAsRoot();

  // Sleeps `nMs` milliseconds on the active clock (see CClockControl); 0 or
  // less returns at once. On a CThreadUtil thread the sleep ends early once
  // that thread is being waited for. Under the manual clock, a call from a
  // callback that Advance runs returns at once instead of waiting for itself.
  static void msleep(long nMs);
};

}  // namespace vek
