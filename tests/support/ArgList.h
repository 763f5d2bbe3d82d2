#pragma once

#include <string>
#include <vector>

// An argv for exec or posix_spawn: the program, then the arguments, then a
// null pointer. Owns the strings the pointers point into.
class CArgList {
 public:
  CArgList(const std::string& strProgram, const std::vector<std::string>& vecArgs)
      : m_vecStrings(1, strProgram) {
    m_vecStrings.insert(m_vecStrings.end(), vecArgs.begin(), vecArgs.end());
    for (std::string& strArg : m_vecStrings) m_vecArgv.push_back(&strArg[0]);
    m_vecArgv.push_back(nullptr);
  }
  CArgList(const CArgList&) = delete;
  CArgList& operator=(const CArgList&) = delete;

  char** Get() { return m_vecArgv.data(); }

 private:
  std::vector<std::string> m_vecStrings;
  std::vector<char*> m_vecArgv;
};
