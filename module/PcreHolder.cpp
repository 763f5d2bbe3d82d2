#include "PcreHolder.h"

#if CRACK_PCRE2
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#else
#include <pcre.h>
#endif

// Both PCRE libraries are driven the same way: the pattern is compiled with
// the same options, translated to machine code by the library's just-in-time
// compiler where the library has one, and matched with a stack of this
// thread's own. A match that needs more stack than that (a very long line)
// runs again in the interpreter, whose result it would have given, so the
// translation only ever changes the speed.

namespace {

// The just-in-time stack of one thread: it starts small and may grow to the
// largest size.
const size_t kJitStackStart = 32 * 1024;
const size_t kJitStackMax = 512 * 1024;

}  // namespace

#if CRACK_PCRE2

namespace {

const uint32_t kCompileOptions = PCRE2_CASELESS | PCRE2_MULTILINE | PCRE2_DOTALL;
// Offset pairs of the match data every thread keeps; more than any pattern
// here has groups.
const uint32_t kMatchPairs = 128;

// What one thread matches with: match data, and a match context that hands
// the just-in-time code this thread's stack.
class CThreadMatcher {
 public:
  CThreadMatcher()
      : m_pData(pcre2_match_data_create(kMatchPairs, nullptr)),
        m_pContext(pcre2_match_context_create(nullptr)),
        m_pJitStack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr)) {
    if (m_pContext != nullptr && m_pJitStack != nullptr) {
      pcre2_jit_stack_assign(m_pContext, nullptr, m_pJitStack);
    }
  }
  ~CThreadMatcher() {
    pcre2_jit_stack_free(m_pJitStack);
    pcre2_match_context_free(m_pContext);
    pcre2_match_data_free(m_pData);
  }
  CThreadMatcher(const CThreadMatcher&) = delete;
  CThreadMatcher& operator=(const CThreadMatcher&) = delete;

  pcre2_match_data* Data() const { return m_pData; }
  pcre2_match_context* Context() const { return m_pContext; }

 private:
  pcre2_match_data* m_pData;
  pcre2_match_context* m_pContext;
  pcre2_jit_stack* m_pJitStack;
};

CThreadMatcher& ThisThreadMatcher() {
  thread_local CThreadMatcher matcher;
  return matcher;
}

}  // namespace

CPcreHolder::~CPcreHolder() {
  if (m_pRegObj != nullptr) pcre2_code_free(static_cast<pcre2_code*>(m_pRegObj));
}

void* CPcreHolder::Compile(const std::string& strPattern) {
  int nError = 0;
  PCRE2_SIZE nErrorOffset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(strPattern.c_str()), PCRE2_ZERO_TERMINATED,
                       kCompileOptions, &nError, &nErrorOffset, nullptr);
}

void CPcreHolder::SetRegObj(void* pRegObj) {
  if (m_pRegObj != nullptr) {
    pcre2_code_free(static_cast<pcre2_code*>(pRegObj));
    return;
  }
  m_pRegObj = pRegObj;
  if (m_pRegObj == nullptr) return;
  // A pattern the just-in-time compiler cannot take is interpreted.
  pcre2_jit_compile(static_cast<pcre2_code*>(m_pRegObj), PCRE2_JIT_COMPLETE);
  uint32_t nOptions = 0;
  m_bAnchored = pcre2_pattern_info(static_cast<const pcre2_code*>(m_pRegObj), PCRE2_INFO_ALLOPTIONS,
                                   &nOptions) == 0 &&
                (nOptions & PCRE2_ANCHORED) != 0;
}

int CPcreHolder::GetCaptureCount() const {
  uint32_t nGroups = 0;
  if (m_pRegObj == nullptr || pcre2_pattern_info(static_cast<const pcre2_code*>(m_pRegObj),
                                                 PCRE2_INFO_CAPTURECOUNT, &nGroups) != 0) {
    return 0;
  }
  return static_cast<int>(nGroups);
}

int CPcreHolder::Exec(const std::string& strSubject, int nStartOffset, bool bAnchored,
                      int* pOffsets, int nOffsetCount) const {
  if (m_pRegObj == nullptr) return PCRE2_ERROR_NULL;
  if (nStartOffset < 0 || static_cast<size_t>(nStartOffset) > strSubject.size()) {
    return PCRE2_ERROR_BADOFFSET;
  }
  const pcre2_code* pCode = static_cast<const pcre2_code*>(m_pRegObj);
  CThreadMatcher& matcher = ThisThreadMatcher();
  pcre2_match_data* pData = matcher.Data();
  pcre2_match_data* pOwnData = nullptr;
  if (static_cast<uint32_t>(GetCaptureCount()) >= kMatchPairs) {
    pOwnData = pcre2_match_data_create_from_pattern(pCode, nullptr);
    pData = pOwnData;
  }
  if (pData == nullptr) return PCRE2_ERROR_NOMEMORY;
  // Asked for at match time, anchoring would leave the machine code out.
  const uint32_t nOptions = bAnchored && !m_bAnchored ? PCRE2_ANCHORED : 0;
  const PCRE2_SPTR pSubject = reinterpret_cast<PCRE2_SPTR>(strSubject.data());
  int nResult =
      pcre2_match(pCode, pSubject, strSubject.size(), static_cast<PCRE2_SIZE>(nStartOffset),
                  nOptions, pData, matcher.Context());
  if (nResult == PCRE2_ERROR_JIT_STACKLIMIT) {
    nResult = pcre2_match(pCode, pSubject, strSubject.size(), static_cast<PCRE2_SIZE>(nStartOffset),
                          nOptions | PCRE2_NO_JIT, pData, matcher.Context());
  }
  if (nResult > 0) {
    // The offsets as the 8.x interface gives them: a pair per group that
    // fits two thirds of the caller's integers, -1 for a group that took no
    // part, and 0 for a match whose groups do not all fit.
    const int nPairs = nOffsetCount > 0 ? nOffsetCount / 3 : 0;
    const PCRE2_SIZE* pVector = pcre2_get_ovector_pointer(pData);
    const int nCopied = nResult < nPairs ? nResult : nPairs;
    for (int i = 0; i < 2 * nCopied; ++i) {
      pOffsets[i] = pVector[i] == PCRE2_UNSET ? -1 : static_cast<int>(pVector[i]);
    }
    if (nResult > nPairs) nResult = 0;
  }
  if (pOwnData != nullptr) pcre2_match_data_free(pOwnData);
  return nResult;
}

#else  // PCRE 8.x

namespace {

const int kCompileOptions = PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL;  // 7
// The 8.x interpreter recurses on the machine stack, about 1.6 KiB a level:
// beyond this depth it gives an error instead of overflowing the thread's
// stack. Matches that go this deep are matched by the machine code, whose
// stack is its own.
const unsigned long kInterpreterDepth = 1000;

// The just-in-time stack of the calling thread, made on its first match.
pcre_jit_stack* ThisThreadJitStack(void*) {
  struct stStack {
    pcre_jit_stack* pStack = pcre_jit_stack_alloc(kJitStackStart, kJitStackMax);
    ~stStack() {
      if (pStack != nullptr) pcre_jit_stack_free(pStack);
    }
  };
  thread_local stStack stack;
  return stack.pStack;
}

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
  if (m_pRegObj != nullptr) {
    if (pRegObj != nullptr) pcre_free(pRegObj);
    return;
  }
  m_pRegObj = pRegObj;
  if (m_pRegObj == nullptr) return;
  unsigned long nOptions = 0;
  m_bAnchored = pcre_fullinfo(static_cast<const pcre*>(m_pRegObj), nullptr, PCRE_INFO_OPTIONS,
                              &nOptions) == 0 &&
                (nOptions & PCRE_ANCHORED) != 0;
  // Studying finds the bytes a match can start with and the least length of
  // a match, so most starting points of an unanchored pattern are skipped
  // without running it; it also compiles the pattern to machine code. A
  // failed study (null) only costs speed.
  const char* pszError = nullptr;
  pcre_extra* pExtra = pcre_study(static_cast<const pcre*>(m_pRegObj),
                                  PCRE_STUDY_JIT_COMPILE | PCRE_STUDY_EXTRA_NEEDED, &pszError);
  if (pExtra == nullptr) return;
  if ((pExtra->flags & PCRE_EXTRA_EXECUTABLE_JIT) != 0) {
    pcre_assign_jit_stack(pExtra, ThisThreadJitStack, nullptr);
  }
  pExtra->flags |= PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  pExtra->match_limit_recursion = kInterpreterDepth;
  m_pStudy = pExtra;
}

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
  const pcre* pCode = static_cast<const pcre*>(m_pRegObj);
  const pcre_extra* pExtra = static_cast<const pcre_extra*>(m_pStudy);
  // Asked for at match time, anchoring would leave the machine code out.
  const int nOptions = bAnchored && !m_bAnchored ? PCRE_ANCHORED : 0;
  int nResult = pcre_exec(pCode, pExtra, strSubject.data(), static_cast<int>(strSubject.size()),
                          nStartOffset, nOptions, pOffsets, nOffsetCount);
  if (nResult == PCRE_ERROR_JIT_STACKLIMIT && pExtra != nullptr) {
    // The same study without its machine code: the interpreter.
    pcre_extra interpreted = *pExtra;
    interpreted.flags &= ~PCRE_EXTRA_EXECUTABLE_JIT;
    nResult = pcre_exec(pCode, &interpreted, strSubject.data(), static_cast<int>(strSubject.size()),
                        nStartOffset, nOptions, pOffsets, nOffsetCount);
  }
  return nResult;
}

#endif

std::string CPcreHolder::LowerAscii(const std::string& strText) {
  std::string strLower = strText;
  for (char& c : strLower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strLower;
}

void* CPcreHolder::GetRegObj() const { return m_pRegObj; }
