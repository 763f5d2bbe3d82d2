#pragma once

#include <string>

namespace vek {

// Control: the directory under which every absolute path that the file
// classes open is resolved (default "/"). Paths keep their own spelling
// everywhere else (log lines, map keys); only the system calls see the
// resolved path. Set it before the module starts.
//
// The file classes (CFileCom, CFileInfo, CFileUtil, CDirCom, CPathWatch)
// resolve a path inside the root as a chroot would, symbolic links
// included: an absolute link starts again at the root, ".." goes no higher
// than the root, and a resolution follows at most 40 links. Nothing in the
// root can lead them to a file outside it.
class CFileSystemRoot {
 public:
  // An empty text or "/" restores the real root; a trailing "/" is dropped.
  static void Set(const std::string& strRoot);
  static std::string Get();

  // Control: a directory of the host's own files (where its settings file
  // lives), which lies on the real filesystem whatever the root: paths
  // equal to it or below it are never resolved under the root. An empty text
  // (the default) names none; a trailing "/" is dropped.
  static void SetHostDir(const std::string& strDir);

  // `strPath` under the root when it is absolute and not under the host
  // directory, else unchanged: the text only, no link resolved, so not a
  // path to open (the file classes open inside the root).
  static std::string Resolve(const std::string& strPath);

  // Control for tests: resolve inside the root by walking the path one
  // component at a time, as where the system cannot do it itself, even
  // where it can (default false).
  static void SetResolveByWalk(bool bWalk);
};

}  // namespace vek
