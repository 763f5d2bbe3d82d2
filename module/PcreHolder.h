#pragma once

#include <string>

// Owns one compiled PCRE pattern and frees it when destroyed. Shared through
// linked_ptr<CPcreHolder>, so one compiled pattern can sit in several places
// and is freed once, with the last handle. A compiled pattern may be matched
// from several threads at once.
class CPcreHolder {
 public:
  CPcreHolder() = default;
  virtual ~CPcreHolder();
  CPcreHolder(const CPcreHolder&) = delete;
  CPcreHolder& operator=(const CPcreHolder&) = delete;

  // Compiles `strPattern` caseless, multi-line and dot-matches-all (PCRE
  // options 7) with the default character tables. The compiled pattern, to
  // be handed to SetRegObj, or null when the text does not compile.
  static void* Compile(const std::string& strPattern);

  // Takes ownership of a pattern compiled by Compile and studies it, which
  // speeds up matching and never changes a result. A pattern already held is
  // not freed: set a holder once, right after creating it.
  void SetRegObj(void* pRegObj);

  // The text, lower-cased, that every match of `strPattern` must contain,
  // found without compiling: the literal run the pattern begins with. Empty
  // when the pattern has no such run or is not simple enough to be sure
  // (an alternation anywhere, say).
  static std::string RequiredText(const std::string& strPattern);

  // Sets the text from RequiredText of the held pattern's source; empty (the
  // default) for none. Set it with the pattern, before matching starts.
  void SetRequiredText(const std::string& strText);

  // False only when the subject cannot match: `strLowerSubject`, the subject
  // with its letters A to Z lower-cased (see LowerAscii), lacks the required
  // text. The patterns are caseless, and with the default character tables
  // that folds exactly those letters, so the answer is exact.
  bool MayMatch(const std::string& strLowerSubject) const;

  // `strText` with its letters A to Z lower-cased and every other byte kept.
  static std::string LowerAscii(const std::string& strText);

  // The compiled pattern (a pcre*), or null.
  void* GetRegObj() const;

  // The number of capture groups of the held pattern; 0 without one.
  int GetCaptureCount() const;

  // Runs the held pattern over `strSubject` from `nStartOffset`, with
  // `pOffsets` of `nOffsetCount` integers for the offsets; `bAnchored` makes
  // the match start exactly there. Returns what the matcher returns: the
  // number of groups set plus one, 0 when they did not fit the offsets, a
  // negative number for no match or an error (also without a pattern).
  int Exec(const std::string& strSubject, int nStartOffset, bool bAnchored, int* pOffsets,
           int nOffsetCount) const;

 private:
  void* m_pRegObj = nullptr;
  void* m_pStudy = nullptr;  // the pcre_extra of m_pRegObj's study, or null
  std::string m_strRequired;  // lower-cased; empty: no prefilter
};
