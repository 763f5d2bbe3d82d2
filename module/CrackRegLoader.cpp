/*
 * Compiles patterns on demand and extracts their non-empty capture groups. BuildReg looks the text
 * up first and compiles it on a miss, so callers with equal text share one holder from
 * m_mapRegObj, which Capture then runs without touching the map.
 */
#include "CrackRegLoader.h"

bool CCrackRegLoader::LookForRegObj(const std::string& strText, linked_ptr<CPcreHolder>& pHolder) {
  auto it = m_mapRegObj.find(strText);
  if (it == m_mapRegObj.end()) return false;
  pHolder = it->second;
  return true;
}

bool CCrackRegLoader::AddRegObj(const std::string& strText, linked_ptr<CPcreHolder>& pHolder) {
  m_mapRegObj[strText] = pHolder;
  return true;
}

bool CCrackRegLoader::BuildReg(const std::string& strText, linked_ptr<CPcreHolder>& pHolder) {
  if (!LookForRegObj(strText, pHolder)) {
    // A text that fails to compile is not remembered, so each later call tries it again.
    if (void* pReg = CPcreHolder::Compile(strText)) {
      linked_ptr<CPcreHolder> pNew(new CPcreHolder());
      pNew->SetRegObj(pReg);
      AddRegObj(strText, pNew);
      pHolder = pNew;
    }
  }
  return pHolder != nullptr;
}

bool CCrackRegLoader::Capture(const std::string& strSubject, linked_ptr<CPcreHolder>& pHolder,
                              std::vector<std::string>& vecCaptures) {
  if (pHolder && pHolder->GetRegObj() != nullptr) {
    std::vector<int> vecOffsets(pHolder->GetCaptureCount() + 16, 0);
    int nResult =
        pHolder->Exec(strSubject, 0, false, vecOffsets.data(), static_cast<int>(vecOffsets.size()));
    for (int i = 1; i < nResult; ++i) {
      int nStart = vecOffsets[2 * i];
      int nEnd = vecOffsets[2 * i + 1];
      // An unset group has offsets of -1 and is skipped: (a)?(b) on "b" appends just "b".
      if (nEnd > nStart) vecCaptures.push_back(strSubject.substr(nStart, nEnd - nStart));
    }
  }
  return !vecCaptures.empty();
}

void CCrackRegLoader::ClearRegObj() { m_mapRegObj.clear(); }
