#include "PcreHolder.h"

#include <pcre.h>

namespace {
const int kCompileOptions = PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL;  // 7
}  // namespace

CPcreHolder::~CPcreHolder() {
  if (m_pStudy != nullptr) pcre_free_study(static_cast<pcre_extra*>(m_pStudy));
  if (m_pRegObj != nullptr) pcre_free(m_pRegObj);
}

void* CPcreHolder::Compile(const std::string& strPattern) {
  const char* pszError = nullptr;
  int nErrorOffset = 0;
  return pcre_compile(strPattern.c_str(), kCompileOptions, &pszError, &nErrorOffset, nullptr);
}

void CPcreHolder::SetRegObj(void* pRegObj) {
  m_pRegObj = pRegObj;
  if (m_pRegObj == nullptr || m_pStudy != nullptr) return;
  // Studying finds the bytes a match can start with and the least length of
  // a match, so most starting points of an unanchored pattern are skipped
  // without running it. No just-in-time compiling: its stack limit could
  // turn a long line's match into an error. A failed study (null) only costs
  // speed.
  const char* pszError = nullptr;
  m_pStudy = pcre_study(static_cast<const pcre*>(m_pRegObj), 0, &pszError);
}

std::string CPcreHolder::LowerAscii(const std::string& strText) {
  std::string strLower = strText;
  for (char& c : strLower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strLower;
}

void* CPcreHolder::GetRegObj() const { return m_pRegObj; }

int CPcreHolder::GetCaptureCount() const {
  int nGroups = 0;
  if (m_pRegObj == nullptr || pcre_fullinfo(static_cast<const pcre*>(m_pRegObj), nullptr,
                                            PCRE_INFO_CAPTURECOUNT, &nGroups) != 0) {
    return 0;
  }
  return nGroups;
}

int CPcreHolder::Exec(const std::string& strSubject, int nStartOffset, bool bAnchored,
                      int* pOffsets, int nOffsetCount) const {
  if (m_pRegObj == nullptr) return PCRE_ERROR_NULL;
  return pcre_exec(static_cast<const pcre*>(m_pRegObj), static_cast<const pcre_extra*>(m_pStudy),
                   strSubject.data(), static_cast<int>(strSubject.size()), nStartOffset,
                   bAnchored ? PCRE_ANCHORED : 0, pOffsets, nOffsetCount);
}
