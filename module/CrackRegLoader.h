#pragma once

#include <map>
#include <string>
#include <vector>

#include "LinkedPtr.h"
#include "PcreHolder.h"

// A registry of compiled patterns keyed by their source text: each text is
// compiled at most once and its holder shared. No lock: the map must not be
// changed while another thread uses the registry.
class CCrackRegLoader {
 public:
  // True, with `pHolder` set to the shared holder, when `strText` is
  // registered; false with `pHolder` unchanged otherwise.
  bool LookForRegObj(const std::string& strText, linked_ptr<CPcreHolder>& pHolder);

  // Stores `pHolder` under `strText`, replacing what was stored there. True.
  bool AddRegObj(const std::string& strText, linked_ptr<CPcreHolder>& pHolder);

  // Sets `pHolder` to the compiled pattern of `strText` (caseless, multi-line,
  // dot matches all), compiling and registering it on first use. Returns
  // whether `pHolder` holds a holder afterwards: a text that does not compile
  // leaves the registry and `pHolder` as they were.
  bool BuildReg(const std::string& strText, linked_ptr<CPcreHolder>& pHolder);

  // Matches `strSubject` and appends the text of every capture group that
  // matched a non-empty text, in group order (so positions in the vector do
  // not always equal group numbers); the whole match is never appended.
  // Returns whether `vecCaptures` is non-empty afterwards, entries from
  // before the call included.
  bool Capture(const std::string& strSubject, linked_ptr<CPcreHolder>& pHolder,
               std::vector<std::string>& vecCaptures);

  // Empties the registry; holders still referenced elsewhere stay alive.
  void ClearRegObj();

 private:
  std::map<std::string, linked_ptr<CPcreHolder>> m_mapRegObj;
};
