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

  // Takes ownership of a pattern compiled by Compile and prepares it for
  // fast matching (a study and machine code), which never changes a result.
  // A holder takes one pattern: once it holds one, a further pattern handed
  // to it is freed at once and the held one stays.
  void SetRegObj(void* pRegObj);

  // `strText` with its letters A to Z lower-cased and every other byte kept:
  // the folding that caseless matching with the default character tables
  // does, so a plain search of a lowered line for lowered words finds the
  // same places a caseless pattern of those words would.
  static std::string LowerAscii(const std::string& strText);

  // The compiled pattern (a pcre* or a pcre2_code*, as built), or null.
  void* GetRegObj() const;

  // The number of capture groups of the held pattern; 0 without one.
  int GetCaptureCount() const;

  // Runs the held pattern over `strSubject` from `nStartOffset`, with
  // `pOffsets` of `nOffsetCount` integers for the offsets; `bAnchored` makes
  // the match start exactly there. Returns what the matcher returns: the
  // number of groups set plus one, 0 when they did not fit the offsets, a
  // negative number for no match or an error (also without a pattern).
  // The machine code does not take an anchoring asked for here: a pattern
  // matched anchored is best written anchored (beginning with \G), which
  // gives the same matches with the machine code.
  int Exec(const std::string& strSubject, int nStartOffset, bool bAnchored, int* pOffsets,
           int nOffsetCount) const;

 private:
  void* m_pRegObj = nullptr;
  // The held pattern can only match at the start offset (it begins with
  // \G, say): an anchored match needs no option.
  bool m_bAnchored = false;
  [[maybe_unused]] void* m_pStudy = nullptr;  // with PCRE 8.x: the pcre_extra of the study
};
