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
  // A setting the host gives the application in place of the one its
  // settings file (conf/crack_config) names, if any: true with `strValue`
  // set when the host gave `strKey`; keys compare without regard to case.
  static bool GetSettingOverride(const std::string& strKey, std::string& strValue);
  // Control: gives the setting; an empty value takes it back.
  static void SetSettingOverride(const std::string& strKey, const std::string& strValue);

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
