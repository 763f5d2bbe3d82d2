#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vek {

// Where the host's file classes hand a module path to the system. The
// state behind CFileSystemRoot lives here.
//
// A path under a filesystem root other than "/" is resolved inside that
// root as a chroot would resolve it: an absolute symbolic link starts again
// at the root, ".." at the root stays there, and at most 40 links are
// followed in one resolution (ELOOP beyond), so that nothing the root holds
// leads out of it. The system does this itself (openat2 with
// RESOLVE_IN_ROOT, Linux 5.6 and later); where it cannot (ENOSYS, or built
// without the headers) the path is walked one component at a time, each
// opened without following links and each link read and resolved in the
// same way. Paths that go to the system as they are: every path under the
// real root "/", relative paths, and the host directory and what is below it.
//
// Safe to call from any thread. Failures give -1, false or null with errno
// set, as the system calls they stand for.
class CRootResolver {
 public:
  // open(2) of the path: a descriptor (O_CLOEXEC is the caller's to ask).
  static int Open(const std::string& strPath, int nFlags, mode_t nMode);
  // stat(2) of the path, links followed.
  static bool Stat(const std::string& strPath, struct stat& st);
  // lstat(2): a link that the path itself names is not followed.
  static bool LinkStat(const std::string& strPath, struct stat& st);
  // opendir(3) of the path; closedir releases it.
  static DIR* OpenDir(const std::string& strPath);
  // True when the path goes to the system as it is.
  static bool IsDirect(const std::string& strPath);

  // CFileSystemRoot's controls and its textual Resolve.
  static void SetRoot(const std::string& strRoot);
  static std::string GetRoot();
  static void SetHostDir(const std::string& strDir);
  static std::string Resolve(const std::string& strPath);
  static void SetWalkOnly(bool bWalkOnly);
};

}  // namespace vek
