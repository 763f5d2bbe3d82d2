#include "PcreHolder.h"

#include <pcre.h>

namespace {
const int kCompileOptions = PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL;  // 7
}  // namespace

CPcreHolder::~CPcreHolder() {
  if (m_pRegObj != nullptr) pcre_free(m_pRegObj);
}

void* CPcreHolder::Compile(const std::string& strPattern) {
  const char* pszError = nullptr;
  int nErrorOffset = 0;
  return pcre_compile(strPattern.c_str(), kCompileOptions, &pszError, &nErrorOffset, nullptr);
}

void CPcreHolder::SetRegObj(void* pRegObj) { m_pRegObj = pRegObj; }

void* CPcreHolder::GetRegObj() const { return m_pRegObj; }

int CPcreHolder::GetCaptureCount() const {
  int nGroups = 0;
  if (m_pRegObj == nullptr ||
      pcre_fullinfo(static_cast<const pcre*>(m_pRegObj), nullptr, PCRE_INFO_CAPTURECOUNT,
                    &nGroups) != 0) {
    return 0;
  }
  return nGroups;
}

int CPcreHolder::Exec(const std::string& strSubject, int nStartOffset, bool bAnchored,
                      int* pOffsets, int nOffsetCount) const {
  if (m_pRegObj == nullptr) return PCRE_ERROR_NULL;
  return pcre_exec(static_cast<const pcre*>(m_pRegObj), nullptr, strSubject.data(),
                   static_cast<int>(strSubject.size()), nStartOffset,
                   bAnchored ? PCRE_ANCHORED : 0, pOffsets, nOffsetCount);
}
