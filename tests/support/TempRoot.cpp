#include "support/TempRoot.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vek/FileSystemRoot.h"

CTempRoot::CTempRoot() {
  char szTemplate[] = "/tmp/crackroot.XXXXXX";
  if (mkdtemp(szTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_strDir = szTemplate;
  vek::CFileSystemRoot::Set(m_strDir);
}

CTempRoot::~CTempRoot() {
  vek::CFileSystemRoot::Set("/");
  std::error_code ec;
  std::filesystem::remove_all(m_strDir, ec);
}

std::string CTempRoot::RealPath(const std::string& strPath) const {
  if (!strPath.empty() && strPath[0] == '/') return m_strDir + strPath;
  return m_strDir + "/" + strPath;
}

void CTempRoot::WriteFile(const std::string& strPath, const std::string& strContent) const {
  std::filesystem::path path(RealPath(strPath));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << strContent;
}

void CTempRoot::AppendFile(const std::string& strPath, const std::string& strContent) const {
  std::filesystem::path path(RealPath(strPath));
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << strContent;
}

std::string CTempRoot::ReadFile(const std::string& strPath) const {
  std::ifstream in(RealPath(strPath), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void CTempRoot::MakeDir(const std::string& strPath) const {
  std::filesystem::create_directories(RealPath(strPath));
}

void CTempRoot::Remove(const std::string& strPath) const {
  std::error_code ec;
  std::filesystem::remove_all(RealPath(strPath), ec);
}

void CTempRoot::Rename(const std::string& strFrom, const std::string& strTo) const {
  std::filesystem::rename(RealPath(strFrom), RealPath(strTo));
}
