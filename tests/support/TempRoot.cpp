/*
 * Forwards path operations to the harness and, for those that go through Check, turns a false
 * result into a std::runtime_error. ReadFile and Remove bypass Check, so neither reports a failure
 * here.
 */
#include "support/TempRoot.h"

#include <stdexcept>

namespace {

void Check(bool bDone, const char* pszWhat, const std::string& strPath) {
  if (!bDone) throw std::runtime_error(std::string(pszWhat) + " failed: " + strPath);
}

}  // namespace

CTempRoot::CTempRoot() {
  std::string strError;
  // Throwing here skips ~CTempRoot, but m_harness is already built, so its own destructor still
  // runs.
  if (!m_harness.MakePrivateRoot("crackroot", strError)) throw std::runtime_error(strError);
}

std::string CTempRoot::RealPath(const std::string& strPath) const {
  return m_harness.RealPath(strPath);
}

void CTempRoot::WriteFile(const std::string& strPath, const std::string& strContent) const {
  Check(m_harness.WriteFile(strPath, strContent), "writing", strPath);
}

void CTempRoot::AppendFile(const std::string& strPath, const std::string& strContent) const {
  Check(m_harness.AppendFile(strPath, strContent), "appending to", strPath);
}

std::string CTempRoot::ReadFile(const std::string& strPath) const {
  std::string strContent;
  // The result is ignored; strContent starts empty, so an unreadable file looks the same as an
  // empty one.
  m_harness.ReadFile(strPath, strContent);
  return strContent;
}

void CTempRoot::MakeDir(const std::string& strPath) const {
  Check(m_harness.MakeDir(strPath), "making", strPath);
}

void CTempRoot::Remove(const std::string& strPath) const { m_harness.RemovePath(strPath); }

void CTempRoot::Rename(const std::string& strFrom, const std::string& strTo) const {
  Check(m_harness.Rename(strFrom, strTo), "renaming", strFrom);
}
