#pragma once

#include <sys/types.h>

#include <string>

// The lock that `crackhost run --ban` holds on its state directory while
// it runs (flock on DIR/run.lock, which holds its pid): one daemon per
// state, and the commands know whether one runs. The lock goes with the
// process, however it ends.
class CStateDirLock {
 public:
  CStateDirLock() = default;
  ~CStateDirLock() { Release(); }
  CStateDirLock(const CStateDirLock&) = delete;
  CStateDirLock& operator=(const CStateDirLock&) = delete;

  // Takes the lock of `strDir` (which must exist) and writes this process's
  // pid into it. False with `strError` set when another process holds it
  // (naming its pid) or the file cannot be made.
  bool Acquire(const std::string& strDir, std::string& strError);
  void Release();

  // Whether a process holds the lock of `strDir`: true with `nPid` set to
  // the pid it wrote (0 when unreadable).
  static bool IsHeld(const std::string& strDir, pid_t& nPid);

 private:
  int m_nFd = -1;
};
