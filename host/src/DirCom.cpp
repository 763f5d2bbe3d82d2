#include "vek/DirCom.h"

namespace vek {

CDirCom::CDirCom(const std::string& strDir) : m_strDir(strDir) {}

std::string CDirCom::absoluteFilePath(const std::string& strName) const {
  if (!m_strDir.empty() && m_strDir.back() == '/') return m_strDir + strName;
  return m_strDir + "/" + strName;
}

}  // namespace vek
